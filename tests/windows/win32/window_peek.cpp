// Test tool run under the same Wine server as a program under test: waits for
// the top-level window with the given title (a message box or Tessaly's
// window) and prints what it shows, one item a line in UTF-8:
//   text=<the box's text>          (a message box: its static control 0xFFFF)
//   button=<id>:<caption>          each button, in the window's order
//   default=<id>                   the button drawn as the default one
//   control=<id>|<class>|<text>|<enabled>|<checked>|<x>,<y>,<w>,<h>|<tabstop>
//                                  every control, what a frame holds right
//                                  after the frame, in the order of the tab
//                                  column, with its place in client pixels
//   client=<w>,<h>  style=<hex>  focus=<id of the control with the focus>
//   origin=<x>,<y>                 the client area's corner on the screen
// With "click <id>" after the time, it posts a click to that control of the
// window instead and prints nothing: a mouse click without a pointer. With
// "shot <file>" it writes what the screen shows of the window's client area
// to that file as a 24-bit BMP (read back from the screen, so a control that
// is never painted is seen as such) and prints nothing.
// (The icon is checked against a fake of MessageBoxW: another process's icon
// handles cannot be read here.) Exit 0 when the window was found, 2 when none
// came within the time (seconds, the second argument).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring &text)
{
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// By WM_GETTEXT: GetWindowTextW does not ask a window of another process, and
// an edit control keeps its text to itself.
std::wstring textOf(HWND window)
{
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length))
        return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                          2000, &copied);
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

struct Peek
{
    std::wstring title;
    HWND found = nullptr;
};

BOOL CALLBACK findBox(HWND window, LPARAM data)
{
    auto *peek = reinterpret_cast<Peek *>(data);
    wchar_t kind[64] = {};
    ::GetClassNameW(window, kind, 64);
    if (::IsWindowVisible(window) && textOf(window) == peek->title) {
        peek->found = window;
        return FALSE;
    }
    return TRUE;
}

// A drop-down list shows its selected entry, which is not its window text.
std::wstring shownText(HWND window, const std::wstring &kind)
{
    if (kind != L"ComboBox")
        return textOf(window);
    const LRESULT selected = ::SendMessageW(window, CB_GETCURSEL, 0, 0);
    if (selected == CB_ERR)
        return {};
    std::wstring entry(static_cast<std::size_t>(::SendMessageW(window, CB_GETLBTEXTLEN, selected, 0)) + 1, L'\0');
    const LRESULT n = ::SendMessageW(window, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(entry.data()));
    entry.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return entry;
}

std::wstring classOf(HWND window)
{
    wchar_t kind[64] = {};
    ::GetClassNameW(window, kind, 64);
    return kind;
}

BOOL CALLBACK listChild(HWND child, LPARAM data)
{
    reinterpret_cast<std::vector<HWND> *>(data)->push_back(child);
    return TRUE;
}

// A control by its id, also inside a frame that holds it.
HWND controlOf(HWND window, int id)
{
    std::vector<HWND> children;
    ::EnumChildWindows(window, listChild, reinterpret_cast<LPARAM>(&children));
    for (const HWND child : children)
        if (::GetDlgCtrlID(child) == id)
            return child;
    return nullptr;
}

// The client area as the screen shows it, bottom-up rows of BGR as BMP keeps them.
bool writeShot(HWND window, const std::wstring &file)
{
    RECT client{};
    ::GetClientRect(window, &client);
    POINT corner{0, 0};
    ::ClientToScreen(window, &corner);
    const int width = client.right;
    const int height = client.bottom;
    const HDC screen = ::GetDC(nullptr);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP picture = ::CreateCompatibleBitmap(screen, width, height);
    const HGDIOBJ before = ::SelectObject(memory, picture);
    const bool copied = ::BitBlt(memory, 0, 0, width, height, screen, corner.x, corner.y, SRCCOPY) != FALSE;
    ::SelectObject(memory, before);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    std::vector<char> pixels(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
    const bool read = ::GetDIBits(memory, picture, 0, static_cast<UINT>(height), pixels.data(),
                                  reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS) == height;
    ::DeleteObject(picture);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    if (!copied || !read)
        return false;
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42; // "BM"
    head.bfOffBits = sizeof head + sizeof info;
    head.bfSize = head.bfOffBits + static_cast<DWORD>(pixels.size());
    FILE *out = ::_wfopen(file.c_str(), L"wb");
    if (!out)
        return false;
    const bool written = std::fwrite(&head, sizeof head, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
                         std::fwrite(pixels.data(), 1, pixels.size(), out) == pixels.size();
    return std::fclose(out) == 0 && written;
}

} // namespace

int main()
{
    int argc = 0;
    wchar_t **argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argc < 2)
        return 1;
    Peek peek;
    peek.title = argv[1];
    const DWORD seconds = argc > 2 ? static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) : 10;
    const DWORD deadline = ::GetTickCount() + seconds * 1000;
    while (!peek.found) {
        ::EnumWindows(findBox, reinterpret_cast<LPARAM>(&peek));
        if (peek.found)
            break;
        if (::GetTickCount() > deadline)
            return 2;
        ::Sleep(50);
    }
    const HWND box = peek.found;
    if (argc > 4 && std::wstring(argv[3]) == L"click") {
        const HWND target = controlOf(box, static_cast<int>(std::wcstol(argv[4], nullptr, 10)));
        return target && ::PostMessageW(target, BM_CLICK, 0, 0) ? 0 : 3;
    }
    if (argc > 4 && std::wstring(argv[3]) == L"shot")
        return writeShot(box, argv[4]) ? 0 : 3;
    // The box's text is its static control 0xFFFF.
    std::printf("text=%s\n", utf8(textOf(::GetDlgItem(box, 0xFFFF))).c_str());
    std::vector<HWND> children;
    ::EnumChildWindows(box, listChild, reinterpret_cast<LPARAM>(&children));
    std::vector<HWND> buttons;
    for (const HWND child : children) {
        const LONG style = ::GetWindowLongW(child, GWL_STYLE);
        const LONG type = style & BS_TYPEMASK;
        if (classOf(child) == L"Button" && (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON))
            buttons.push_back(child);
    }
    for (const HWND button : buttons)
        std::printf("button=%d:%s\n", ::GetDlgCtrlID(button), utf8(textOf(button)).c_str());
    // The default button is drawn as such: the one with BS_DEFPUSHBUTTON.
    int defaultId = 0;
    for (const HWND button : buttons)
        if ((::GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            defaultId = ::GetDlgCtrlID(button);
    std::printf("default=%d\n", defaultId);
    for (const HWND child : children) {
        RECT place{};
        ::GetWindowRect(child, &place);
        ::MapWindowPoints(nullptr, box, reinterpret_cast<POINT *>(&place), 2);
        const LONG style = ::GetWindowLongW(child, GWL_STYLE);
        std::printf("control=%d|%s|%s|%d|%d|%ld,%ld,%ld,%ld|%d\n", ::GetDlgCtrlID(child), utf8(classOf(child)).c_str(),
                    utf8(shownText(child, classOf(child))).c_str(), ::IsWindowEnabled(child) ? 1 : 0,
                    ::SendMessageW(child, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0, place.left, place.top,
                    place.right - place.left, place.bottom - place.top, (style & WS_TABSTOP) ? 1 : 0);
    }
    RECT client{};
    ::GetClientRect(box, &client);
    std::printf("client=%ld,%ld\nstyle=%lx\n", client.right, client.bottom,
                static_cast<unsigned long>(::GetWindowLongW(box, GWL_STYLE)));
    POINT corner{0, 0};
    ::ClientToScreen(box, &corner);
    std::printf("origin=%ld,%ld\n", corner.x, corner.y);
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(box, nullptr), &thread) && thread.hwndFocus)
        std::printf("focus=%d\n", ::GetDlgCtrlID(thread.hwndFocus));
    std::fflush(stdout);
    return 0;
}
