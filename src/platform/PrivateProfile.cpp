#include "platform/PrivateProfile.h"

#include "platform/Failure.h"
#include "platform/FileIO.h"

#include <QFile>
#include <QHash>

namespace ini {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

QByteArrayView trimmed(QByteArrayView v)
{
    qsizetype b = 0, e = v.size();
    while (b < e && isBlank(v[b]))
        ++b;
    while (e > b && isBlank(v[e - 1]))
        --e;
    return v.sliced(b, e - b);
}

struct Line {
    QByteArrayView text;  // without its line end
    bool isSection = false;
    QByteArrayView name;  // section name or key, trimmed
    QByteArrayView value; // key's value, trimmed
    bool isKey = false;
};

QList<Line> parse(const QByteArray& content)
{
    QList<Line> lines;
    qsizetype pos = 0;
    const qsizetype n = content.size();
    while (pos < n) {
        qsizetype lf = content.indexOf('\n', pos);
        qsizetype end = lf < 0 ? n : lf;
        qsizetype textEnd = end;
        if (textEnd > pos && content[textEnd - 1] == '\r')
            --textEnd;
        Line line;
        line.text = QByteArrayView(content).sliced(pos, textEnd - pos);
        const QByteArrayView t = trimmed(line.text);
        if (t.startsWith('[')) {
            const qsizetype close = t.indexOf(']');
            line.isSection = true;
            line.name = trimmed(close < 0 ? t.sliced(1) : t.sliced(1, close - 1));
        } else if (const qsizetype eq = t.indexOf('='); eq >= 0) {
            line.isKey = true;
            line.name = trimmed(t.first(eq));
            line.value = trimmed(t.sliced(eq + 1));
        }
        lines.append(line);
        pos = lf < 0 ? n : lf + 1;
    }
    return lines;
}

bool sameName(QByteArrayView a, QByteArrayView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QByteArray cleanValue(QByteArrayView v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.sliced(1, v.size() - 2);
    return v.first(std::min(v.size(), kMaxValueBytes)).toByteArray();
}

QByteArray readFileOrEmpty(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace

QByteArray lookup(const QByteArray& content, const QByteArray& section, const QByteArray& key, bool* found)
{
    *found = false;
    bool inSection = false;
    bool seenSection = false;
    for (const Line& line : parse(content)) {
        if (line.isSection) {
            if (inSection)
                break; // only the first matching section counts
            inSection = !seenSection && sameName(line.name, section);
            seenSection = seenSection || inSection;
            continue;
        }
        if (inSection && line.isKey && sameName(line.name, key)) {
            *found = true;
            return cleanValue(line.value);
        }
    }
    return {};
}

QHash<QByteArray, QByteArray> sectionValues(const QByteArray& content, const QByteArray& section)
{
    QHash<QByteArray, QByteArray> values;
    bool inSection = false;
    for (const Line& line : parse(content)) {
        if (line.isSection) {
            if (inSection)
                break; // only the first matching section counts
            inSection = sameName(line.name, section);
            continue;
        }
        if (!inSection || !line.isKey)
            continue;
        const QByteArray key = line.name.toByteArray().toLower();
        if (!values.contains(key))
            values.insert(key, cleanValue(line.value));
    }
    return values;
}

QByteArray withValues(const QByteArray& content, const QByteArray& section, const PrivateProfile::Entries& entries)
{
    const QList<Line> lines = parse(content);
    QHash<QByteArray, qsizetype> pending; // lower-case key -> index into entries
    for (qsizetype i = 0; i < entries.size(); ++i)
        pending.insert(entries[i].first.toLower(), i);

    QByteArray out;
    out.reserve(content.size() + 64 * entries.size() + 64);
    auto appendLine = [&out](QByteArrayView text) { out.append(text).append("\r\n"); };
    auto appendEntry = [&](qsizetype i) { appendLine(entries[i].first + '=' + entries[i].second); };
    auto appendPending = [&] {
        for (qsizetype i = 0; i < entries.size(); ++i)
            if (pending.contains(entries[i].first.toLower()))
                appendEntry(i);
        pending.clear();
    };

    bool inSection = false;
    bool sectionDone = false;
    qsizetype lastContent = -1; // index in `out` just after the section's last non-blank line
    for (const Line& line : lines) {
        if (line.isSection) {
            if (inSection) {
                // Insert what is still missing after the section's last non-blank line.
                const QByteArray tail = out.mid(lastContent);
                out.truncate(lastContent);
                appendPending();
                out.append(tail);
                inSection = false;
                sectionDone = true;
            } else if (!sectionDone && sameName(line.name, section)) {
                inSection = true;
                appendLine(line.text);
                lastContent = out.size();
                continue;
            }
        } else if (inSection && line.isKey) {
            const QByteArray lower = line.name.toByteArray().toLower();
            auto it = pending.find(lower);
            if (it != pending.end()) {
                appendEntry(it.value());
                pending.erase(it);
                lastContent = out.size();
                continue;
            }
        }
        appendLine(line.text);
        if (inSection && !trimmed(line.text).isEmpty())
            lastContent = out.size();
    }
    if (inSection) {
        const QByteArray tail = out.mid(lastContent);
        out.truncate(lastContent);
        appendPending();
        out.append(tail);
    } else if (!sectionDone) {
        appendLine('[' + section + ']');
        appendPending();
    }
    return out;
}

bool parseInteger(const QByteArray& text, int* value)
{
    QByteArrayView t = trimmed(text);
    bool negative = false;
    if (!t.isEmpty() && (t.front() == '-' || t.front() == '+')) {
        negative = t.front() == '-';
        t = t.sliced(1);
    }
    int base = 10;
    if (t.startsWith('$')) {
        base = 16;
        t = t.sliced(1);
    } else if (t.startsWith("0x") || t.startsWith("0X")) {
        base = 16;
        t = t.sliced(2);
    }
    if (t.isEmpty())
        return false;
    qint64 v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * base + d;
        if (v > qint64(INT_MAX) + 1)
            return false;
    }
    v = negative ? -v : v;
    if (v > INT_MAX || v < INT_MIN)
        return false;
    *value = int(v);
    return true;
}

QByteArray PrivateProfile::readString(const QByteArray& section, const QByteArray& key,
                                      const QByteArray& fallback) const
{
    bool found = false;
    QByteArray v = lookup(readFileOrEmpty(m_path), section, key, &found);
    return found ? v : cleanValue(trimmed(fallback));
}

int PrivateProfile::readInteger(const QByteArray& section, const QByteArray& key, int fallback) const
{
    int v = fallback;
    if (!parseInteger(readString(section, key), &v))
        return fallback;
    return v;
}

QHash<QByteArray, QByteArray> PrivateProfile::readSection(const QByteArray& section) const
{
    return sectionValues(readFileOrEmpty(m_path), section);
}

void PrivateProfile::writeString(const QByteArray& section, const QByteArray& key, const QByteArray& value) const
{
    writeStrings(section, {{key, value}});
}

void PrivateProfile::writeStrings(const QByteArray& section, const Entries& entries) const
{
    // A value is one line: a line break inside would forge further keys.
    Entries clean = entries;
    for (auto& [k, v] : clean) {
        v.replace('\r', ' ').replace('\n', ' ');
        k.replace('\r', ' ').replace('\n', ' ');
    }
    fileio::replace(m_path, withValues(readFileOrEmpty(m_path), section, clean));
}

} // namespace ini
