#include "setup_window.h"

#include "images.h"

#include <commctrl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tessaly {

namespace {

const wchar_t kWindowClass[] = L"KorvaneTessalyForm1";

std::wstring wide(std::u16string_view text)
{
    // Copies unit by unit: char16_t and wchar_t are both 16 bits wide on Windows, so surrogate
    // pairs pass through unchanged. The copy also supplies the terminating zero that a view lacks.
    return std::wstring(text.begin(), text.end());
}

std::wstring wide(const char16_t *text)
{
    return text ? wide(std::u16string_view(text)) : std::wstring();
}

// The control ids: the row's place in the Control enumeration, past the
// system's own ids (IDOK, IDCANCEL...), so that no key of the dialog manager
// presses a button of ours.
int idOf(Control id)
{
    return 100 + static_cast<int>(id);
}

int CALLBACK faceFound(const LOGFONTW *, const TEXTMETRICW *, DWORD, LPARAM found)
{
    *reinterpret_cast<bool *>(found) = true;
    // Zero stops the enumeration, as one match is enough.
    return 0;
}

// The first face of the window's font that is installed ("宋体" is SimSun).
std::wstring installedFace()
{
    const HDC screen = ::GetDC(nullptr);
    // Stays the choice when none of the faces is installed; GDI then substitutes a font of its
    // own.
    std::wstring chosen = wide(kFont.faces[0]);
    for (const char16_t *face : kFont.faces) {
        LOGFONTW wanted{};
        wanted.lfCharSet = DEFAULT_CHARSET;
        const std::wstring name = wide(face);
        // Copies at most LF_FACESIZE - 1 characters, so the last element keeps the zero from the
        // initialisation and the name stays terminated.
        name.copy(wanted.lfFaceName, LF_FACESIZE - 1);
        bool found = false;
        ::EnumFontFamiliesExW(screen, &wanted, faceFound, reinterpret_cast<LPARAM>(&found), 0);
        if (found) {
            chosen = name;
            break;
        }
    }
    ::ReleaseDC(nullptr, screen);
    return chosen;
}

} // namespace

SetupWindow::SetupWindow(platform::Services &services) : m_behaviour(services, *this)
{
    const HDC screen = ::GetDC(nullptr);
    m_dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    m_hand = makeHandCursor();
    m_icon = makeBeaconIcon();
    const std::wstring face = installedFace();
    m_font = ::CreateFontW(-::MulDiv(static_cast<int>(kFont.points * 10), m_dpi, 720), 0, 0, 0, kFont.weight, FALSE,
                           FALSE, FALSE, static_cast<BYTE>(kFont.charset), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                           DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face.c_str());
    create();
}

SetupWindow::~SetupWindow()
{
    // The window goes first, since its controls still use the font, and the class its icon.
    if (control(Control::Window))
        ::DestroyWindow(control(Control::Window));
    ::DeleteObject(m_font);
    if (m_hand)
        ::DestroyCursor(m_hand);
    if (m_icon)
        ::DestroyIcon(m_icon);
}

int SetupWindow::pixels(int twips) const
{
    // An inch has 1440 twips, so at 96 dpi 15 twips make one pixel. MulDiv rounds to the nearest:
    // 100 twips give 7 pixels, not 6.
    return ::MulDiv(twips, m_dpi, 1440);
}

void SetupWindow::create()
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = windowProcedure;
    kind.hInstance = instance;
    kind.hIcon = m_icon ? m_icon : ::LoadIconW(nullptr, IDI_APPLICATION);
    kind.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    kind.lpszClassName = kWindowClass;
    ::RegisterClassExW(&kind);

    // Fixed single border: a caption with the system menu and the close box,
    // no minimize or maximize box, no resizing.
    const ControlRow &window = row(Control::Window);
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    constexpr DWORD kExStyle = WS_EX_CONTROLPARENT;
    // The layout gives the size of the client area; the call below widens the rectangle by the
    // borders and caption. Its left and top turn negative, so the outer size is taken as
    // differences.
    RECT frame{0, 0, pixels(window.place.width), pixels(window.place.height)};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const HWND made = ::CreateWindowExW(
        kExStyle, kWindowClass, wide(window.caption).c_str(), kStyle, work.left + (work.right - work.left - width) / 2,
        work.top + (work.bottom - work.top - height) / 2, width, height, nullptr, nullptr, instance, this);
    // Already stored during WM_NCCREATE; if creation failed after that, this replaces the handle
    // with null.
    m_controls[static_cast<std::size_t>(Control::Window)] = made;

    // Made in the order of the tab column: the dialog manager's Tab follows
    // the order in which siblings were made, and an option group is the run
    // of options from one marked WS_GROUP to the next mark. Every frame comes
    // before its contents in that order, so each parent exists in time.
    std::vector<const ControlRow *> rows;
    for (const ControlRow &r : controls())
        if (r.kind != Kind::Window)
            rows.push_back(&r);
    // The sort is stable, so rows with equal tab indexes keep their table order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const ControlRow *a, const ControlRow *b) { return a->tabIndex < b->tabIndex; });
    for (const ControlRow *r : rows)
        makeControl(*r);
    // Only now do all the options exist, and placeTabStop() queries each one of its group.
    placeTabStop(Group::Sound);
    placeTabStop(Group::Light);
}

void SetupWindow::makeControl(const ControlRow &r)
{
    // A control stands in its container, measured from the container's
    // corner: a frame is the parent of what it holds, so that its contents
    // are drawn over its interior, never clipped away by it.
    const HWND parent = control(r.container);
    int height = pixels(r.place.height);
    const wchar_t *kind = L"BUTTON";
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    DWORD exStyle = 0;
    const bool firstOfGroup = r.kind == Kind::Option && r.element == 0;
    if (r.kind != Kind::Option || firstOfGroup)
        style |= WS_GROUP;
    switch (r.kind) {
    case Kind::Frame:
        style |= BS_GROUPBOX | WS_CLIPCHILDREN;
        // The dialog manager's Tab and arrow keys walk into the frame.
        exStyle |= WS_EX_CONTROLPARENT;
        break;
    case Kind::Option:
        style |= BS_AUTORADIOBUTTON;
        break;
    case Kind::Label:
        kind = L"STATIC";
        style |= SS_LEFT | SS_NOPREFIX;
        break;
    case Kind::List:
        kind = L"COMBOBOX";
        style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        // The height of a drop-down list is that of its list opened.
        height += pixels(r.place.height) * 10;
        break;
    case Kind::Button:
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
    case Kind::TextBox:
        kind = L"EDIT";
        style |= ES_READONLY | ES_AUTOHSCROLL | WS_TABSTOP;
        exStyle |= WS_EX_CLIENTEDGE;
        break;
    case Kind::Window:
        return;
    }
    const HWND made = ::CreateWindowExW(exStyle, kind, wide(r.caption).c_str(), style, pixels(r.place.left),
                                        pixels(r.place.top), pixels(r.place.width), height, parent,
                                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(idOf(r.id))),
                                        ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(m_font), FALSE);
    if (r.kind == Kind::Frame)
        ::SetWindowSubclass(made, frameProcedure, 0, reinterpret_cast<DWORD_PTR>(this));
    if (r.kind == Kind::Option && r.selected)
        ::SendMessageW(made, BM_SETCHECK, BST_CHECKED, 0);
    ::EnableWindow(made, r.enabled);
    m_controls[static_cast<std::size_t>(r.id)] = made;
}

LRESULT CALLBACK SetupWindow::frameProcedure(HWND frame, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                             DWORD_PTR data)
{
    auto *self = reinterpret_cast<SetupWindow *>(data);
    switch (message) {
    case WM_ERASEBKGND: {
        // A group box leaves its interior to its parent; as a parent itself it
        // is filled with the window's colour, as the window's own background.
        RECT inside{};
        ::GetClientRect(frame, &inside);
        ::FillRect(reinterpret_cast<HDC>(wParam), &inside, ::GetSysColorBrush(COLOR_BTNFACE));
        return TRUE;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        // The contents' notifications and colours are the window's business.
        return ::SendMessageW(self->control(Control::Window), message, wParam, lParam);
    case WM_NCDESTROY:
        ::RemoveWindowSubclass(frame, frameProcedure, 0);
        break;
    default:
        break;
    }
    return ::DefSubclassProc(frame, message, wParam, lParam);
}

const ControlRow *SetupWindow::rowOf(HWND window) const
{
    for (const ControlRow &r : controls())
        if (control(r.id) == window)
            return &r;
    return nullptr;
}

// Makes one option of the group its tab stop, from the check and enabled states the buttons have
// at the moment. It has to run again after each change to either, as command(), selectOption() and
// enable() do.
void SetupWindow::placeTabStop(Group group)
{
    const std::vector<Control> members = options(group);
    // Stays -1 when no option is checked.
    int selected = -1;
    std::vector<bool> enabled;
    for (std::size_t element = 0; element < members.size(); ++element) {
        const HWND button = control(members[element]);
        if (::SendMessageW(button, BM_GETCHECK, 0, 0) == BST_CHECKED)
            selected = static_cast<int>(element);
        enabled.push_back(::IsWindowEnabled(button) != FALSE);
    }
    const int stop = tabStopElement(selected, enabled);
    for (std::size_t element = 0; element < members.size(); ++element) {
        const HWND button = control(members[element]);
        const LONG_PTR style = ::GetWindowLongPtrW(button, GWL_STYLE);
        const LONG_PTR wanted = static_cast<int>(element) == stop ? style | WS_TABSTOP : style & ~WS_TABSTOP;
        if (wanted != style)
            ::SetWindowLongPtrW(button, GWL_STYLE, wanted);
    }
}

int SetupWindow::run()
{
    const HWND window = control(Control::Window);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::UpdateWindow(window);
    ::SetFocus(::GetNextDlgTabItem(window, nullptr, FALSE));
    MSG message{};
    // WM_QUIT makes GetMessageW return 0 and an error makes it return -1; both leave the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // The button test must come first: the dialog manager would take Return for itself and
        // turn it into a default-button command.
        if (pressFocusedButton(message) || ::IsDialogMessageW(window, &message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // For WM_QUIT this is the value given to PostQuitMessage: a handler's status, or 0 from the
    // close box.
    return static_cast<int>(message.wParam);
}

bool SetupWindow::pressFocusedButton(const MSG &message)
{
    // VK_RETURN also stands for Enter on the numeric keypad. A key message is addressed to the
    // window with the focus, so message.hwnd is the focused control.
    if (message.message != WM_KEYDOWN || (message.wParam != VK_RETURN))
        return false;
    const ControlRow *r = rowOf(message.hwnd);
    if (!r || r->kind != Kind::Button || !::IsWindowEnabled(message.hwnd))
        return false;
    // A held key clicks once; Ctrl, Alt or Shift with it press nothing.
    if (::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0 || ::GetKeyState(VK_SHIFT) < 0)
        return false;
    // Bit 30 is set when the key was already down, which marks a repeat. Repeats click nothing but
    // still return true, so the dialog manager does not see them either.
    if ((message.lParam & (1 << 30)) == 0)
        ::SendMessageW(message.hwnd, BM_CLICK, 0, 0);
    return true;
}

LRESULT CALLBACK SetupWindow::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The object's pointer arrives with WM_NCCREATE and is kept in the window's user data.
    // Messages sent before that find no pointer and get the default handling.
    if (message == WM_NCCREATE) {
        auto *self = static_cast<SetupWindow *>(reinterpret_cast<CREATESTRUCTW *>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Stored before CreateWindowExW returns, because handle() reads it for the messages that
        // arrive during creation.
        self->m_controls[static_cast<std::size_t>(Control::Window)] = window;
    }
    auto *self = reinterpret_cast<SetupWindow *>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->handle(message, wParam, lParam) : ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT SetupWindow::handle(UINT message, WPARAM wParam, LPARAM lParam)
{
    const HWND window = control(Control::Window);
    switch (message) {
    case WM_COMMAND:
        if (const ControlRow *r = rowOf(reinterpret_cast<HWND>(lParam)))
            command(*r, HIWORD(wParam));
        return 0;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
        // Labels, options and frames on the window's own background.
        const HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_SETCURSOR: {
        const ControlRow *r = rowOf(reinterpret_cast<HWND>(wParam));
        if (r && r->cursor == Cursor::Hand && LOWORD(lParam) == HTCLIENT) {
            ::SetCursor(m_hand);
            return TRUE;
        }
        break;
    }
    case WM_ACTIVATE:
        // As a dialog does: the control that had the focus when the window was
        // left (for a box, say) has it again when the window comes back.
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = ::GetFocus();
            if (focus && ::IsChild(window, focus))
                m_lastFocus = focus;
        } else if (!HIWORD(wParam)) {
            HWND target = m_lastFocus;
            if (!target || !::IsWindow(target) || !::IsWindowEnabled(target))
                target = ::GetNextDlgTabItem(window, nullptr, FALSE);
            if (target)
                ::SetFocus(target);
        }
        return 0;
    case WM_DESTROY:
        // The close box: no save, no frame.
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void SetupWindow::command(const ControlRow &r, int notification)
{
    if (m_behaviour.ended())
        return;
    switch (r.kind) {
    case Kind::Option:
        if (notification != BN_CLICKED)
            return;
        // An automatic radio button has already moved the check mark when BN_CLICKED arrives, so
        // the new selection is read here.
        placeTabStop(r.group);
        endIfEnded(r.group == Group::Light ? m_behaviour.lightClicked(r.element) : m_behaviour.soundClicked(r.element));
        return;
    case Kind::List:
        // CB_SETCURSEL sends no CBN_SELCHANGE, so only the operator's choices come this way, not
        // those made by selectEntry().
        if (notification != CBN_SELCHANGE)
            return;
        {
            const int index = static_cast<int>(::SendMessageW(control(r.id), CB_GETCURSEL, 0, 0));
            if (r.id == Control::PortList)
                m_behaviour.portChosen(index);
            else
                m_behaviour.rateChosen(index);
        }
        return;
    case Kind::Button:
        if (notification != BN_CLICKED)
            return;
        if (r.id == Control::TestButton)
            endIfEnded(m_behaviour.testClicked());
        else if (r.id == Control::AllOffButton)
            endIfEnded(m_behaviour.allOffClicked());
        else if (r.id == Control::SaveButton)
            endIfEnded(m_behaviour.saveClicked());
        return;
    default:
        return;
    }
}

void SetupWindow::endIfEnded(common::Outcome outcome)
{
    // The loop is left with the status; the behaviour runs no further handler
    // even if a queued event still arrives.
    if (outcome)
        ::PostQuitMessage(*outcome);
}

void SetupWindow::addEntries(Control list, std::span<const std::u16string_view> entries)
{
    // The list has no sorting style, so entries keep the order of the span and their indexes match
    // it. The temporary string outlives the call, and the list keeps its own copy.
    for (const std::u16string_view entry : entries)
        ::SendMessageW(control(list), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide(entry).c_str()));
}

void SetupWindow::selectEntry(Control list, int index)
{
    ::SendMessageW(control(list), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

void SetupWindow::selectOption(Control option)
{
    const ControlRow &chosen = row(option);
    // BM_SETCHECK does not clear the other options as a click does, so each member is set
    // explicitly.
    for (const Control member : options(chosen.group))
        ::SendMessageW(control(member), BM_SETCHECK, member == option ? BST_CHECKED : BST_UNCHECKED, 0);
    placeTabStop(chosen.group);
}

void SetupWindow::enable(Control id, bool enabled)
{
    const HWND target = control(id);
    // A control that greys itself with the focus hands it on to the next one
    // in the tab order, as the toolkit does: the system would leave the focus
    // on nothing, and the keyboard would reach no control any more.
    if (!enabled && ::GetFocus() == target) {
        const HWND next = ::GetNextDlgTabItem(control(Control::Window), target, FALSE);
        if (next && next != target)
            ::SetFocus(next);
    }
    ::EnableWindow(target, enabled);
    const ControlRow &r = row(id);
    if (r.kind == Kind::Option)
        placeTabStop(r.group);
}

void SetupWindow::showPending(platform::TextView text)
{
    ::SetWindowTextW(control(Control::PendingBox), wide(text).c_str());
}

} // namespace tessaly
