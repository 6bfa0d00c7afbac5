#include "form1.h"

#include "images.h"

#include "platform/failure/untrapped.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

namespace tessaly {

namespace {

// Places and sizes are kept in twips, as the window was laid out.
constexpr int kTwipsPerPixel = 15;

QRect twips(int left, int top, int width, int height)
{
    return {left / kTwipsPerPixel, top / kTwipsPerPixel, width / kTwipsPerPixel, height / kTwipsPerPixel};
}

QFont windowFont()
{
    QFont font;
    // A Song face: the first where the Windows fonts are installed, else the
    // Song face that Linux distributions carry, never a sans-serif fallback.
    font.setFamilies({QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN")});
    font.setPointSizeF(10.5);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QGroupBox *makeFrame(QWidget *parent, const QString &name, const QString &caption, const QRect &place)
{
    auto *frame = new QGroupBox(caption, parent);
    frame->setObjectName(name);
    frame->setGeometry(place);
    frame->setFocusPolicy(Qt::NoFocus);
    return frame;
}

QRadioButton *makeOption(QButtonGroup *group, int index, QWidget *frame, const QString &caption, const QRect &place,
                         const QCursor &cursor)
{
    auto *button = new QRadioButton(caption, frame);
    button->setObjectName(QStringLiteral("%1(%2)").arg(group->objectName()).arg(index));
    button->setGeometry(place);
    button->setCursor(cursor);
    group->addButton(button, index);
    return button;
}

QLabel *makeLabel(QWidget *frame, const QString &name, const QString &caption, const QRect &place)
{
    auto *label = new QLabel(caption, frame);
    label->setObjectName(name);
    label->setGeometry(place);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    // The frame's background shows through.
    label->setAutoFillBackground(false);
    label->setAttribute(Qt::WA_NoSystemBackground);
    return label;
}

QComboBox *makeList(QWidget *frame, const QString &name, const QRect &place, const QCursor &cursor)
{
    auto *list = new QComboBox(frame);
    list->setObjectName(name);
    list->setEditable(false);
    list->setGeometry(place);
    list->setCursor(cursor);
    return list;
}

QPushButton *makeButton(QWidget *parent, const QString &name, const QString &caption, const QRect &place,
                        const QCursor &cursor)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(place);
    button->setCursor(cursor);
    // No default button: Enter presses only the button that has the focus.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// Return and Enter press the command button that has the focus, as Space
// does. The buttons stay non-default: no key presses a button without focus.
class ReturnPressesFocusedButton : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            return false;
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto *button = qobject_cast<QPushButton *>(watched);
        if (!button || !button->isEnabled())
            return false;
        // A held key clicks once.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

// Tab enters an option group at its selected option, never at an element that
// Space would then select: only the selected option is a tab stop; the others
// still take the focus from the mouse and the arrow keys. The toolkit moves
// the stop to whichever option gains the focus, so it is put back when the
// focus leaves the group as well as when the selection changes.
class TabStopOnSelectedOption : public QObject
{
public:
    explicit TabStopOnSelectedOption(QButtonGroup *group) : QObject(group), m_group(group)
    {
        for (QAbstractButton *button : group->buttons())
            button->installEventFilter(this);
        connect(group, &QButtonGroup::buttonToggled, this, [this] { apply(); });
        apply();
    }

    void apply()
    {
        for (QAbstractButton *button : m_group->buttons())
            button->setFocusPolicy(button->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusOut)
            apply();
        return false;
    }

private:
    QButtonGroup *m_group;
};

// A handler after which the tool goes on, as a step.
std::function<platform::Outcome()> goesOn(std::function<void()> handler)
{
    return [handler = std::move(handler)]() -> platform::Outcome {
        handler();
        return std::nullopt;
    };
}

} // namespace

Form1::Form1(QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Korvane TessalyV1.0"));
    setWindowIcon(beaconIcon());
    setFont(windowFont());
    setFixedSize(kClientWidth, kClientHeight);

    const QCursor hand = handCursor();

    Frame2 = makeFrame(this, QStringLiteral("Frame2"), QStringLiteral("发光选择"), twips(120, 240, 1455, 2175));
    Opt_Light = new QButtonGroup(this);
    Opt_Light->setObjectName(QStringLiteral("Opt_Light"));
    QRadioButton *noLight =
        makeOption(Opt_Light, 0, Frame2, QStringLiteral("不发光"), twips(120, 720, 1095, 375), hand);
    QRadioButton *light = makeOption(Opt_Light, 1, Frame2, QStringLiteral("发光"), twips(120, 1200, 1095, 375), hand);
    light->setChecked(true);

    Frame1 = makeFrame(this, QStringLiteral("Frame1"), QStringLiteral("声音选择"), twips(1680, 240, 1815, 2175));
    Opt_Sound = new QButtonGroup(this);
    Opt_Sound->setObjectName(QStringLiteral("Opt_Sound"));
    QRadioButton *noSound =
        makeOption(Opt_Sound, 0, Frame1, QStringLiteral("不发声"), twips(240, 480, 1455, 375), hand);
    QRadioButton *sound1 = makeOption(Opt_Sound, 1, Frame1, QStringLiteral("声音1"), twips(240, 960, 1335, 375), hand);
    QRadioButton *sound2 = makeOption(Opt_Sound, 2, Frame1, QStringLiteral("声音2"), twips(240, 1440, 1215, 375), hand);
    sound1->setChecked(true);
    // Sound 2 is shown only when Set.ini already holds it.
    sound2->setEnabled(false);

    Frm_Port = makeFrame(this, QStringLiteral("串口设置"), QStringLiteral("串口设置"), twips(3600, 240, 2535, 2175));
    Label9 = makeLabel(Frm_Port, QStringLiteral("Label9"), QStringLiteral("串口号"), twips(240, 840, 975, 615));
    Combo_CKH = makeList(Frm_Port, QStringLiteral("Combo_CKH"), twips(960, 720, 855, 330), hand);
    Label10 = makeLabel(Frm_Port, QStringLiteral("Label10"), QStringLiteral("波特率"), twips(240, 1440, 975, 615));
    Combo_BTL = makeList(Frm_Port, QStringLiteral("Combo_BTL"), twips(960, 1320, 1335, 330), hand);
    // The lists stand in front of the labels that they overlap.
    Label9->lower();
    Label10->lower();
    // A screen reader names each list by its label, not by the entry shown.
    Label9->setBuddy(Combo_CKH);
    Label10->setBuddy(Combo_BTL);
    Combo_CKH->setAccessibleName(Label9->text());
    Combo_BTL->setAccessibleName(Label10->text());

    Com_Test =
        makeButton(this, QStringLiteral("Com_Test"), QStringLiteral("参数测试"), twips(6360, 360, 1335, 615), hand);
    Com_AllClose = makeButton(this, QStringLiteral("Com_AllClose"), QStringLiteral("全部关闭"),
                              twips(6360, 1080, 1335, 615), hand);
    Com_AllClose->setEnabled(false);
    Com_Close =
        makeButton(this, QStringLiteral("Com_Close"), QStringLiteral("保存并退出"), twips(6360, 1800, 1335, 615), hand);

    // Below the client area: never seen, yet a stop in the tab order.
    Txt_Send = new QLineEdit(this);
    Txt_Send->setObjectName(QStringLiteral("Txt_Send"));
    Txt_Send->setGeometry(twips(360, 2760, 5775, 315));
    Txt_Send->setReadOnly(true);
    Txt_Send->setCursor(Qt::ArrowCursor);

    // Frames and labels take no focus; the rest in the window's tab order.
    QWidget *const tabOrder[] = {noSound,   sound1,    sound2,   noLight,  light,       Combo_CKH,
                                 Combo_BTL, Com_Close, Com_Test, Txt_Send, Com_AllClose};
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);
    new TabStopOnSelectedOption(Opt_Sound);
    new TabStopOnSelectedOption(Opt_Light);

    auto *returnPresses = new ReturnPressesFocusedButton(this);
    for (QPushButton *button : {Com_Test, Com_AllClose, Com_Close})
        button->installEventFilter(returnPresses);

    m_logic = std::make_unique<Form1Logic>(
        Form1Controls{Opt_Light, Opt_Sound, Combo_CKH, Combo_BTL, Com_Test, Com_AllClose, Txt_Send, &MSComm1});

    // Only clicks reach the program: QButtonGroup reports the operator's
    // clicks (mouse, space, arrow keys), never the program's own selections,
    // which Form1Logic::selectLight/selectSound handle.
    connect(Opt_Light, &QButtonGroup::idClicked, this,
            [this](int index) { runStep(goesOn([this, index] { m_logic->Opt_Light_Click(index); })); });
    connect(Opt_Sound, &QButtonGroup::idClicked, this,
            [this](int index) { runStep(goesOn([this, index] { m_logic->Opt_Sound_Click(index); })); });
    connect(Com_Test, &QPushButton::clicked, this, [this] { runStep(goesOn([this] { m_logic->Com_Test_Click(); })); });
    connect(Com_AllClose, &QPushButton::clicked, this,
            [this] { runStep(goesOn([this] { m_logic->Com_AllClose_Click(); })); });
    connect(Com_Close, &QPushButton::clicked, this, [this] { runStep([this] { return m_logic->Com_Close_Click(); }); });
}

Form1::~Form1() = default;

void Form1::centreOnScreen()
{
    const QScreen *where = screen();
    if (!where)
        return;
    const QRect area = where->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void Form1::runStep(const std::function<platform::Outcome()> &step)
{
    // Once the program has ended nothing of it runs any more, even if the
    // toolkit still delivers an event that was queued before.
    if (m_ended)
        return;
    m_ended = platform::runHandler(step);
    if (m_ended)
        QCoreApplication::exit(*m_ended);
}

} // namespace tessaly
