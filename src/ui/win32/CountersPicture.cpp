// Saving a GDI picture as PNG. See CountersPicture.h.
#include "ui/win32/CountersPicture.h"

// GDI+'s flat functions, which take and give plain handles.
#include <objidl.h>
// clang-format off
#include <gdiplus.h>
// clang-format on

namespace tq4::win32 {

namespace {

// GDI+'s PNG encoder.
constexpr CLSID kPngEncoder = {
    0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};

}  // namespace

bool SavePicturePng(const std::wstring& path, int width, int height,
                    const std::function<void(HDC, int, int)>& draw, std::string& error) {
  if (width <= 0 || height <= 0) {
    error = "the chart has no size";
    return false;
  }
  const HDC screen = GetDC(nullptr);
  const HDC dc = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  ReleaseDC(nullptr, screen);
  const HGDIOBJ old = SelectObject(dc, bitmap);
  draw(dc, width, height);
  SelectObject(dc, old);
  DeleteDC(dc);

  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  bool ok = false;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
    error = "GDI+ did not start";
  } else {
    Gdiplus::GpBitmap* image = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image) != Gdiplus::Ok) {
      error = "GDI+ took no picture";
    } else {
      const Gdiplus::Status s =
          Gdiplus::DllExports::GdipSaveImageToFile(image, path.c_str(), &kPngEncoder, nullptr);
      ok = s == Gdiplus::Ok;
      if (!ok) error = "GDI+ status " + std::to_string(static_cast<int>(s));
      Gdiplus::DllExports::GdipDisposeImage(image);
    }
    Gdiplus::GdiplusShutdown(token);
  }
  DeleteObject(bitmap);
  return ok;
}

}  // namespace tq4::win32
