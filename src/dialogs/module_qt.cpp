// What the library sets up when it is loaded: the toolkit's message boxes,
// the progress window of the quick runs, and the dialogs.
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QThread>
#include <QTranslator>
#include <QWindow>
#include <cstdio>

#include "dialogs/CropL_qt.h"
#include "dialogs/LibraRes_qt.h"
#include "dialogs/Options_qt.h"
#include "dialogs/Resamp_qt.h"
#include "forms/LibraRes.h"
#include "platform/messages.h"
#include "shell/dispatch.h"

namespace pv {
namespace {

bool HaveDisplay() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) &&
         QGuiApplication::platformName() != "offscreen" &&
         QGuiApplication::platformName() != "minimal";
}

// Qt's own Russian texts for the standard buttons, once an application
// exists; without the translation package the boxes stay in English.
void LoadQtTranslation() {
  static bool loaded = false;
  if (loaded || !QCoreApplication::instance()) return;
  loaded = true;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QLocale(QLocale::Russian), "qtbase", "_",
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
}

class QtMessageSink final : public MessageSink {
 public:
  int MessageBox(const std::string& text, const std::string& caption, UINT flags) override {
    if (!HaveDisplay()) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return IDOK;
    }
    LoadQtTranslation();
    QMessageBox box((flags & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::Information,
                    QString::fromStdString(caption), QString::fromStdString(text));
    box.exec();
    return IDOK;
  }
  void ShowError(const std::string& text) override {
    if (!HaveDisplay()) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return;
    }
    LoadQtTranslation();
    QMessageBox::critical(nullptr, QStringLiteral("Lumvera"), QString::fromStdString(text));
  }
  void ProcessMessages() override {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
  }
};

class QtProgressWindow final : public TProgressWindow {
 public:
  QtProgressWindow() {
    form_ = new TForm1;
    form_->SetOuterHeight(77);
  }
  ~QtProgressWindow() override { delete form_; }
  void SetMax(int max) override {
    bar_.SetMax(max);
    Mirror();
  }
  void SetPosition(int position) override {
    bar_.SetPosition(position);
    Mirror();
  }
  int Position() const override { return bar_.Position(); }
  void StepIt() override {
    bar_.StepIt();
    Mirror();
  }
  void Show() override { form_->show(); }
  // The window is mapped asynchronously: the first time, wait briefly for
  // it to be exposed; then draw. Input stays queued, so the user cannot
  // start anything while a run goes on.
  void Paint() override {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QWindow* window = form_->windowHandle();
    if (!exposed_ && window) {
      QElapsedTimer waited;
      waited.start();
      while (!window->isExposed() && waited.elapsed() < 500) {
        QThread::msleep(5);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      }
      exposed_ = true;
    }
    form_->repaint();
  }
  void Close() override { form_->close(); }
  TImageView& HiddenView() override { return form_->IEN; }

 private:
  void Mirror() {
    form_->Prog->setMaximum(bar_.Max());
    form_->Prog->setValue(bar_.Position());
  }
  TForm1* form_;
  TProgressBarModel bar_;
  bool exposed_ = false;
};

std::unique_ptr<TProgressWindow> MakeProgressWindow() {
  // Without a display nobody sees the window (and the offscreen platform
  // warns about every window shown): use the headless one.
  if (!HaveDisplay()) {
    SetProgressWindowFactory(nullptr);
    auto w = CreateProgressWindow();
    SetProgressWindowFactory(&MakeProgressWindow);
    return w;
  }
  return std::make_unique<QtProgressWindow>();
}

// The dialogs of the menu: a fresh, ownerless, modeless instance per
// command, freed when closed.
class QtDialogOpener final : public TDialogOpener {
 public:
  bool Open(UINT offset, const TSelectionList& selection) override {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
    LoadQtTranslation();
    QDialog* dialog = nullptr;
    switch (offset) {
      case cmdChooseFolderFormat:
      case cmdAddBorder:
      case cmdAddShadow: {
        auto* form = new TForm1;
        form->Spisok() = selection;
        form->SFormat->setCurrentIndex(0);
        form->PBorda->setChecked(offset == cmdAddBorder);
        form->PShada->setChecked(offset == cmdAddShadow);
        dialog = form;
        break;
      }
      case cmdResize:
      case cmdThumbnails: {
        auto* form = new TFResam;
        form->Spisok() = selection;
        form->Button1->setEnabled(offset != cmdThumbnails);
        dialog = form;
        break;
      }
      case cmdBrightnessContrast:
      case cmdColorBalance:
      case cmdAutoEnhance:
      case cmdColorize:
        return OpenOptionsDialog(offset, selection);
      case cmdCrop:
        return OpenCropDialog(offset, selection);
      default:
        return false;
    }
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return true;
  }
};

QtMessageSink gSink;
QtDialogOpener gOpener;

struct ModuleInit {
  ModuleInit() {
    SetMessageSink(&gSink);
    SetProgressWindowFactory(&MakeProgressWindow);
    SetDialogOpener(&gOpener);
  }
  ~ModuleInit() { SetDialogOpener(nullptr); }
} gInit;

}  // namespace
}  // namespace pv
