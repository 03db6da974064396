#include "platform/Application.h"

#include "platform/ErrorReport.h"

namespace kelvaro {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Kelvaro"));
    setOrganizationName(QStringLiteral("Nimbrel"));
    setApplicationVersion(QStringLiteral("0.3"));
    // No display name: Qt would append it to every window title ("Kelvaro — Kelvaro v0.3").
    // The boxes carry "Kelvaro v0.3" themselves.
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ReportError(QString::fromUtf8(e.what()));
    } catch (...) {
        ReportError(QStringLiteral("An unexpected error occurred."));
    }
    return false;
}

} // namespace kelvaro
