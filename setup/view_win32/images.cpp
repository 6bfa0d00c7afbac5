/*
 * Draws the beacon icon and the hand cursor at run time and returns each as a handle that the
 * caller owns and must destroy. The icon is painted with GDI into a 32-bit bitmap whose pixels are
 * then given an alpha value, with black as the colour that becomes transparent. The cursor needs
 * no drawing surface: the character rows of the shared hand table are turned directly into the two
 * bit planes of a monochrome cursor.
 */
#include "images.h"

#include "setup/hand_cursor.h"

#include <array>
#include <cstdint>

namespace tessaly {

namespace {

constexpr int kIconSide = 48;
constexpr COLORREF kBeaconGreen = RGB(0, 76, 0);

} // namespace

HICON makeBeaconIcon()
{
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = kIconSide;
    format.bmiHeader.biHeight = -kIconSide; // top row first
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    const HDC screen = ::GetDC(nullptr);
    const HDC dc = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    // A DIB section gives GDI a bitmap to draw on and gives the code below direct access to the
    // same pixels through bits.
    const HBITMAP colour = ::CreateDIBSection(dc, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!colour) {
        ::DeleteDC(dc);
        // The caller has to accept null; SetupWindow::create() then uses the stock application
        // icon.
        return nullptr;
    }
    const HGDIOBJ previous = ::SelectObject(dc, colour);
    // Black is left transparent below; the beacon is drawn in its green.
    RECT all{0, 0, kIconSide, kIconSide};
    ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));

    // Three rays above the body: one upright between two slanting ones.
    LOGBRUSH stroke{BS_SOLID, kBeaconGreen, 0};
    const HPEN ray = ::ExtCreatePen(PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_ROUND, 3, &stroke, 0, nullptr);
    HGDIOBJ oldPen = ::SelectObject(dc, ray);
    const POINT rays[][2] = {{{24, 3}, {24, 10}}, {{9, 7}, {14, 12}}, {{39, 7}, {34, 12}}};
    for (const auto &line : rays) {
        ::MoveToEx(dc, line[0].x, line[0].y, nullptr);
        ::LineTo(dc, line[1].x, line[1].y);
    }
    ::SelectObject(dc, ::GetStockObject(NULL_PEN));
    ::DeleteObject(ray);

    // The rounded body on its base.
    const HBRUSH green = ::CreateSolidBrush(kBeaconGreen);
    const HGDIOBJ oldBrush = ::SelectObject(dc, green);
    ::Ellipse(dc, 13, 17, 36, 40);
    ::Rectangle(dc, 13, 28, 36, 42);
    ::RoundRect(dc, 8, 39, 41, 46, 4, 4);

    // The D-shaped highlight at the upper right lets the background through.
    ::SelectObject(dc, ::GetStockObject(BLACK_BRUSH));
    ::IntersectClipRect(dc, 27, 0, kIconSide, kIconSide);
    ::Ellipse(dc, 23, 21, 32, 33);
    ::SelectClipRgn(dc, nullptr);
    ::SelectObject(dc, oldBrush);
    ::SelectObject(dc, oldPen);
    ::DeleteObject(green);
    ::GdiFlush();

    // GDI drawing leaves the alpha byte at zero, so it is set here, after the flush has finished
    // all batched drawing. A beacon pixel 0x00004C00 becomes 0xFF004C00, opaque; a black one
    // becomes 0, fully transparent.
    auto *pixels = static_cast<std::uint32_t *>(bits);
    for (int i = 0; i < kIconSide * kIconSide; ++i)
        pixels[i] = (pixels[i] & 0x00FFFFFF) ? (pixels[i] | 0xFF000000) : 0;
    ::SelectObject(dc, previous);
    ::DeleteDC(dc);

    const HBITMAP mask = ::CreateBitmap(kIconSide, kIconSide, 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    // CreateIconIndirect copies both bitmaps, so they are deleted here whether or not it succeeds.
    const HICON icon = ::CreateIconIndirect(&info);
    ::DeleteObject(mask);
    ::DeleteObject(colour);
    return icon;
}

HCURSOR makeHandCursor()
{
    // A cleared AND bit is opaque; the XOR bit then gives white (set) or black.
    constexpr int kRowBytes = kHandSide / 8;
    std::array<BYTE, kRowBytes * kHandSide> andPlane{};
    std::array<BYTE, kRowBytes * kHandSide> xorPlane{};
    // AND bits set with XOR bits clear leave the screen unchanged, so the cursor starts out wholly
    // transparent.
    andPlane.fill(0xFF);
    for (int y = 0; y < kHandSide; ++y) {
        for (int x = 0; x < kHandSide; ++x) {
            const char px = kHandRows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            if (px == ' ')
                continue;
            // The leftmost pixel is the highest bit of its byte. With 4 bytes to a row, x = 10 and
            // y = 2 give byte 2 * 4 + 1 = 9 and bit 0x80 >> 2 = 0x20.
            const std::size_t at = static_cast<std::size_t>(y * kRowBytes + x / 8);
            const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
            andPlane[at] &= static_cast<BYTE>(~bit);
            if (px != '#')
                xorPlane[at] |= bit;
        }
    }
    return ::CreateCursor(::GetModuleHandleW(nullptr), kHandHotSpotX, kHandHotSpotY, kHandSide, kHandSide,
                          andPlane.data(), xorPlane.data());
}

} // namespace tessaly
