/*
 * WidgetRects collects one rectangle per widget during a frame. write() replaces a file with one
 * line per widget: the label with newlines turned into spaces, then both corners shifted by the
 * window origin and rounded to whole pixels.
 */
#include "ui/window/widget_rects.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder/temp_folder.h"

namespace qa::ui {
namespace {

using test::read_file;

TEST(WidgetRects, WritesOneLinePerWidgetInScreenPixels) {
  auto dir = std::filesystem::path(::testing::TempDir()) / "widget_rects";
  std::filesystem::create_directories(dir);
  auto path = dir / "rects";
  WidgetRects rects(path.string());
  rects.begin_frame();
  // With origin (100, 200): 10.4 gives 110, 20.6 gives 221, and 110.5 gives 211, so a half rounds
  // up.
  rects.add("Copier le code", 10.4f, 20.6f, 110.5f, 40.0f);
  rects.add("Service injoignable, nouvel essai…\nserveur: 503", 0, 0, 5, 5);
  rects.write(100, 200);
  EXPECT_EQ(read_file(path),
            "Copier le code 110 221 211 240\n"
            "Service injoignable, nouvel essai… serveur: 503 100 200 105 205\n");
  // No temporary file is left beside the output.
  EXPECT_FALSE(std::filesystem::exists(dir / "rects.tmp"));

  // The next frame replaces the whole file.
  rects.begin_frame();
  rects.add("Autoriser", 1, 2, 3, 4);
  rects.write(0, 0);
  EXPECT_EQ(read_file(path), "Autoriser 1 2 3 4\n");
}

TEST(WidgetRects, DisabledWithoutAPath) {
  WidgetRects rects(std::nullopt);
  EXPECT_FALSE(rects.enabled());
  rects.add("x", 0, 0, 1, 1);
  // Without a path, nothing is kept: render gives an empty string whatever was added.
  EXPECT_EQ(rects.render(0, 0), "");
}

TEST(WidgetRects, AnUnwritableFileIsReportedNotFatal) {
  WidgetRects rects(std::string("/nonexistent-folder/rects"));
  rects.begin_frame();
  rects.add("x", 0, 0, 1, 1);
  testing::internal::CaptureStderr();
  // Two failed writes print a single line: the error is reported once, and the program goes on.
  rects.write(0, 0);
  rects.write(0, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Rectangles de l'interface non écrits : No such file or directory (os error 2)\n");
}

}  // namespace
}  // namespace qa::ui
