#include "setup_window.h"

#include "images.h"

#include "platform/qt/toolkit.h"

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

#include <vector>

namespace tessaly {

namespace {

QRect pixels(const Twips &place)
{
    return {place.left / kTwipsPerPixel, place.top / kTwipsPerPixel, place.width / kTwipsPerPixel,
            place.height / kTwipsPerPixel};
}

QString qText(const char16_t *text)
{
    return QString::fromUtf16(text);
}

QFont windowFont()
{
    QFont font;
    // A Song face: the first where the Windows fonts are installed, else the
    // Song face that Linux distributions carry, never a sans-serif fallback.
    QStringList faces;
    for (const char16_t *face : kFont.faces)
        faces << qText(face);
    font.setFamilies(faces);
    font.setPointSizeF(kFont.points);
    font.setWeight(QFont::Weight(kFont.weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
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
// Space would then select: only that option is a tab stop; the others still
// take the focus from the mouse and the arrow keys. While the selected option
// is greyed the group's first enabled one is the stop instead. The toolkit
// moves the stop to whichever option gains the focus, so it is put back when
// the focus leaves the group as well as when the selection changes.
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
        std::vector<bool> enabled;
        for (int element = 0; QAbstractButton *button = m_group->button(element); ++element)
            enabled.push_back(button->isEnabled());
        const int stop = tabStopElement(m_group->checkedId(), enabled);
        for (QAbstractButton *button : m_group->buttons())
            button->setFocusPolicy(m_group->id(button) == stop ? Qt::StrongFocus : Qt::ClickFocus);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::FocusOut || event->type() == QEvent::EnabledChange)
            apply();
        return false;
    }

private:
    QButtonGroup *m_group = nullptr;
};

} // namespace

SetupWindow::SetupWindow(platform::Services &services, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_behaviour(services, *this)
{
    const ControlRow &window = row(Control::Window);
    m_widgets[static_cast<std::size_t>(Control::Window)] = this;
    setObjectName(QString::fromUtf8(window.name));
    setWindowTitle(qText(window.caption));
    setWindowIcon(beaconIcon());
    setFont(windowFont());
    setFixedSize(pixels(window.place).size());

    m_lightGroup = new QButtonGroup(this);
    m_lightGroup->setObjectName(QString::fromUtf8(groupName(Group::Light)));
    m_soundGroup = new QButtonGroup(this);
    m_soundGroup->setObjectName(QString::fromUtf8(groupName(Group::Sound)));

    for (const ControlRow &r : controls())
        m_widgets[static_cast<std::size_t>(r.id)] = makeControl(r);

    // The lists stand in front of the labels that they overlap; a screen
    // reader names each list by its label, not by the entry shown.
    for (const ControlRow &r : controls()) {
        if (r.kind != Kind::Label)
            continue;
        auto *label = static_cast<QLabel *>(widget(r.id));
        label->lower();
        label->setBuddy(widget(r.labelFor));
        widget(r.labelFor)->setAccessibleName(label->text());
    }

    const std::vector<Control> order = tabOrder();
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(widget(order[i - 1]), widget(order[i]));
    new TabStopOnSelectedOption(m_soundGroup);
    new TabStopOnSelectedOption(m_lightGroup);

    auto *returnPresses = new ReturnPressesFocusedButton(this);
    for (QPushButton *button : {testButton(), allOffButton(), saveButton()})
        button->installEventFilter(returnPresses);

    // Only clicks reach the program: QButtonGroup reports the operator's
    // clicks (mouse, space, arrow keys), never the program's own selections,
    // which the behaviour handles itself.
    connect(m_lightGroup, &QButtonGroup::idClicked, this,
            [this](int element) { endIfEnded(m_behaviour.lightClicked(element)); });
    connect(m_soundGroup, &QButtonGroup::idClicked, this,
            [this](int element) { endIfEnded(m_behaviour.soundClicked(element)); });
    connect(portList(), &QComboBox::currentIndexChanged, this, [this](int index) { m_behaviour.portChosen(index); });
    connect(rateList(), &QComboBox::currentIndexChanged, this, [this](int index) { m_behaviour.rateChosen(index); });
    connect(testButton(), &QPushButton::clicked, this, [this] { endIfEnded(m_behaviour.testClicked()); });
    connect(allOffButton(), &QPushButton::clicked, this, [this] { endIfEnded(m_behaviour.allOffClicked()); });
    connect(saveButton(), &QPushButton::clicked, this, [this] { endIfEnded(m_behaviour.saveClicked()); });
}

SetupWindow::~SetupWindow() = default;

QWidget *SetupWindow::makeControl(const ControlRow &r)
{
    QWidget *container = widget(r.container);
    const QString caption = qText(r.caption);
    QWidget *made = nullptr;
    switch (r.kind) {
    case Kind::Frame: {
        auto *frame = new QGroupBox(caption, container);
        frame->setFocusPolicy(Qt::NoFocus);
        made = frame;
        break;
    }
    case Kind::Option: {
        auto *button = new QRadioButton(caption, container);
        group(r.group)->addButton(button, r.element);
        button->setChecked(r.selected);
        made = button;
        break;
    }
    case Kind::Label: {
        auto *label = new QLabel(caption, container);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextFormat(Qt::PlainText);
        // The frame's background shows through.
        label->setAutoFillBackground(false);
        label->setAttribute(Qt::WA_NoSystemBackground);
        made = label;
        break;
    }
    case Kind::List: {
        auto *list = new QComboBox(container);
        list->setEditable(false);
        made = list;
        break;
    }
    case Kind::Button: {
        auto *button = new QPushButton(caption, container);
        // No default button: Enter presses only the button that has the focus.
        button->setAutoDefault(false);
        button->setDefault(false);
        made = button;
        break;
    }
    case Kind::TextBox: {
        auto *box = new QLineEdit(container);
        box->setReadOnly(true);
        made = box;
        break;
    }
    case Kind::Window:
        return this;
    }
    made->setObjectName(QString::fromUtf8(r.name));
    made->setGeometry(pixels(r.place));
    made->setCursor(r.cursor == Cursor::Hand ? handCursor() : QCursor(Qt::ArrowCursor));
    made->setEnabled(r.enabled);
    return made;
}

QComboBox *SetupWindow::portList() const
{
    return static_cast<QComboBox *>(widget(Control::PortList));
}

QComboBox *SetupWindow::rateList() const
{
    return static_cast<QComboBox *>(widget(Control::RateList));
}

QPushButton *SetupWindow::testButton() const
{
    return static_cast<QPushButton *>(widget(Control::TestButton));
}

QPushButton *SetupWindow::allOffButton() const
{
    return static_cast<QPushButton *>(widget(Control::AllOffButton));
}

QPushButton *SetupWindow::saveButton() const
{
    return static_cast<QPushButton *>(widget(Control::SaveButton));
}

QLineEdit *SetupWindow::pendingBox() const
{
    return static_cast<QLineEdit *>(widget(Control::PendingBox));
}

void SetupWindow::centreOnScreen()
{
    const QScreen *where = screen();
    if (!where)
        return;
    const QRect area = where->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void SetupWindow::addEntries(Control list, std::span<const std::u16string_view> entries)
{
    auto *box = static_cast<QComboBox *>(widget(list));
    for (std::u16string_view entry : entries)
        box->addItem(platform::toQString(entry));
}

void SetupWindow::selectEntry(Control list, int index)
{
    static_cast<QComboBox *>(widget(list))->setCurrentIndex(index);
}

void SetupWindow::selectOption(Control option)
{
    static_cast<QRadioButton *>(widget(option))->setChecked(true);
}

void SetupWindow::enable(Control control, bool enabled)
{
    widget(control)->setEnabled(enabled);
}

void SetupWindow::showPending(platform::TextView text)
{
    pendingBox()->setText(platform::toQString(text));
}

void SetupWindow::endIfEnded(common::Outcome outcome)
{
    // The event loop is left with the status; the behaviour runs no further
    // handler even if the toolkit still delivers an event queued before.
    if (outcome)
        QCoreApplication::exit(*outcome);
}

} // namespace tessaly
