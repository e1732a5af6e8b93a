// How GoogleTest prints the tree's types, and the names of table cases.
//
// Every test file is compiled with this header in front (tests/CMakeLists.txt), so that all of
// them print a type the same way: a printer seen by some files and not by others would give
// one template two meanings.
//
// Without these a failing comparison of QString printed its UTF-16 code units as raw bytes,
// and QByteArray a list of chars; a table case printed as "N-byte object <...>", bytes that
// change from build to build (pointers, padding), so a test's name did too.
#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace support
{

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// One byte of a C string literal: printable ASCII as it is, the rest escaped ("\r", "\n",
// "\t", "\\", "\"", "\xNN").
inline void printByte(unsigned char b, std::ostream* os)
{
    switch (b) {
    case '\r':
        *os << "\\r";
        return;
    case '\n':
        *os << "\\n";
        return;
    case '\t':
        *os << "\\t";
        return;
    case '\\':
        *os << "\\\\";
        return;
    case '"':
        *os << "\\\"";
        return;
    default:
        if (b >= 0x20 && b < 0x7F)
            *os << static_cast<char>(b);
        else
            *os << "\\x" << kHexDigits[b >> 4] << kHexDigits[b & 0xF];
    }
}

// Bytes as a C string literal.
inline void printBytes(std::string_view bytes, std::ostream* os)
{
    *os << '"';
    for (const char c : bytes)
        printByte(static_cast<unsigned char>(c), os);
    *os << '"';
}

// Text as UTF-8 in quotation marks, ASCII escaped as above; a lone surrogate (not text at all)
// as \uNNNN.
inline void printText(const QString& text, std::ostream* os)
{
    *os << "u\"";
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            *os << text.mid(i, 2).toStdString();
            ++i;
        } else if (c.isSurrogate()) {
            *os << "\\u" << kHexDigits[(u >> 12) & 0xF] << kHexDigits[(u >> 8) & 0xF]
                << kHexDigits[(u >> 4) & 0xF] << kHexDigits[u & 0xF];
        } else if (u < 0x80) {
            printByte(static_cast<unsigned char>(u), os);
        } else {
            *os << QString(c).toStdString();
        }
    }
    *os << '"';
}

// A name GoogleTest takes for a case: letters, digits and underscores kept, every run of
// anything else one underscore, none at either end; "empty" when nothing is left. A name that
// is one already stays as it is.
inline std::string testName(std::string_view text)
{
    std::string name;
    bool gap = false;
    for (const char c : text) {
        const bool word =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!word) {
            gap = !name.empty();
            continue;
        }
        if (gap)
            name += '_';
        gap = false;
        name += c;
    }
    return name.empty() ? std::string("empty") : name;
}

inline std::string nameText(const char* name) // not ambiguous between the two below
{
    return std::string(name);
}
inline std::string nameText(std::string_view name)
{
    return std::string(name);
}
inline std::string nameText(const QString& name)
{
    return name.toStdString();
}
inline std::string nameText(const QByteArray& name)
{
    return name.toStdString();
}

// The name generator of a table: INSTANTIATE_TEST_SUITE_P(Cases, Table, Values(...),
// support::caseName). A case struct's text `name` names it; any other parameter is named by
// how it prints. Two cases of one table with the same name stop the test program at its start.
struct CaseName {
    template <class T> std::string operator()(const ::testing::TestParamInfo<T>& param) const
    {
        if constexpr (requires { nameText(param.param.name); })
            return testName(nameText(param.param.name));
        return testName(::testing::PrintToString(param.param));
    }
};
inline constexpr CaseName caseName;

} // namespace support

// Found by argument-dependent lookup: Qt's string types are in the global namespace.
inline void PrintTo(const QByteArray& bytes, std::ostream* os)
{
    support::printBytes(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), os);
}

inline void PrintTo(const QString& text, std::ostream* os)
{
    support::printText(text, os);
}
