/*
 * Creates the application object that widgets need and runs one modal message box, mapping the
 * request's style to buttons and the pressed button to a box_result. A QMessageBox cannot be built
 * without a QApplication, so ensureGuiApplication() has to run before showQtBox().
 */
#include "platform/qt/gui.h"

#include "platform/qt/toolkit.h"

#include <QApplication>
#include <QAbstractButton>
#include <QMessageBox>

#include <utility>

namespace platform {

void ensureGuiApplication(int *argc, char **argv)
{
    if (qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    // These are static because QApplication keeps a reference to argc and uses argv for as long as
    // it lives; locals would dangle after the return.
    static int fallbackArgc = 1;
    static char fallbackName[] = "alarm";
    static char *fallbackArgv[] = {fallbackName, nullptr};
    if (!argc || !argv) {
        argc = &fallbackArgc;
        argv = fallbackArgv;
    }
    // Only one application object may exist; the command programs run
    // without one, so this is the first. It lives as long as the process.
    if (!QCoreApplication::instance())
        new QApplication(*argc, argv);
}

int showQtBox(const BoxRequest &request)
{
    QMessageBox box;
    box.setWindowTitle(toQString(request.title));
    box.setText(toQString(request.text));
    switch (request.style) {
    case box_style::AbortRetryIgnore:
        box.setStandardButtons(QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore);
        box.setDefaultButton(QMessageBox::Abort);
        break;
    case box_style::OkError:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case box_style::YesNoQuestion:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    // A style without a case of its own gets a lone Ok button and no icon.
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // The buttons speak the system's language without a translation package.
    const std::pair<QMessageBox::StandardButton, const char16_t *> captions[] = {
        {QMessageBox::Ok, u"确定"},        {QMessageBox::Yes, u"是(&Y)"},     {QMessageBox::No, u"否(&N)"},
        {QMessageBox::Abort, u"中止(&A)"}, {QMessageBox::Retry, u"重试(&R)"}, {QMessageBox::Ignore, u"忽略(&I)"},
    };
    // One table serves every style: button() gives null for a button the style did not add. New
    // text leaves the button's identity alone, so exec() still reports the same standard value.
    for (const auto &[which, caption] : captions) {
        if (QAbstractButton *button = box.button(which))
            button->setText(QString::fromUtf16(caption));
    }
    switch (box.exec()) {
    case QMessageBox::Abort:
        return box_result::Abort;
    case QMessageBox::Retry:
        return box_result::Retry;
    case QMessageBox::Ignore:
        return box_result::Ignore;
    case QMessageBox::Yes:
        return box_result::Yes;
    case QMessageBox::No:
        return box_result::No;
    case QMessageBox::Ok:
        return box_result::Ok;
    // A question answers No here although its default button is Yes, so a box that was merely
    // closed does not count as agreement.
    default:
        // Closed by the window manager: what Escape answers.
        return request.style == box_style::YesNoQuestion ? box_result::No : defaultButton(request.style);
    }
}

} // namespace platform
