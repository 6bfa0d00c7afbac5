// Test tool run under the same Wine server as a program under test: waits for
// the message box with the given title and prints what it shows, one item a
// line in UTF-8: "text=...", "button=<id>:<caption>" in the box's order,
// "default=<id>". (The icon is checked against a fake of MessageBoxW: another
// process's icon handles cannot be read here.) Exit 0 when the box was
// found, 2 when none came within the time (seconds, the second argument).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring &text)
{
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                        nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring textOf(HWND window)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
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
    if (std::wstring(kind) == L"#32770" && ::IsWindowVisible(window) && textOf(window) == peek->title) {
        peek->found = window;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK listButton(HWND child, LPARAM data)
{
    wchar_t kind[64] = {};
    ::GetClassNameW(child, kind, 64);
    if (std::wstring(kind) == L"Button")
        reinterpret_cast<std::vector<HWND> *>(data)->push_back(child);
    return TRUE;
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
    // The box's text is its static control 0xFFFF.
    std::printf("text=%s\n", utf8(textOf(::GetDlgItem(box, 0xFFFF))).c_str());
    std::vector<HWND> buttons;
    ::EnumChildWindows(box, listButton, reinterpret_cast<LPARAM>(&buttons));
    for (const HWND button : buttons)
        std::printf("button=%d:%s\n", ::GetDlgCtrlID(button), utf8(textOf(button)).c_str());
    // The default button is drawn as such: the one with BS_DEFPUSHBUTTON.
    int defaultId = 0;
    for (const HWND button : buttons)
        if ((::GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
            defaultId = ::GetDlgCtrlID(button);
    std::printf("default=%d\n", defaultId);
    std::fflush(stdout);
    return 0;
}
