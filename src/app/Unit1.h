// Compose window (placeholder while it is built).
#pragma once

#include <QMainWindow>
#include <QStringList>

class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(const QStringList& arguments, QWidget* parent = nullptr);

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;
};
