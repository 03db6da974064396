// The application object: an exception that leaves any handler is reported, never fatal.
#pragma once

#include <QApplication>

namespace kelvaro {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace kelvaro
