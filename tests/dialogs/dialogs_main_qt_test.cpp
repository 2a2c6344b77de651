// One binary for the Qt forms: GoogleTest cases that drive real widgets
// under the offscreen platform.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QDir().mkpath(PIXVERB_SCREENSHOTS);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
