// TForm1 of module Settings: the window of the settings program Lumvera.
// It mirrors the toolkit-free TSettingsModel: every control change goes to
// the model, and the model is shown again after each load.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "forms/Settings.h"
#include "platform/messages.h"

namespace pv::settings {

// A folder edit with a browse button; greyed with its button when disabled.
class TsDirectoryEdit : public QWidget {
  Q_OBJECT

 public:
  explicit TsDirectoryEdit(QWidget* parent = nullptr);
  QString text() const { return Edit->text(); }
  void setText(const QString& text) { Edit->setText(text); }
  void setMaxLength(int length) { Edit->setMaxLength(length); }

  QLineEdit* Edit;
  QToolButton* Browse;
  // Asks for a folder starting at the given one; nullopt when cancelled.
  std::function<std::optional<QString>(const QString& start)> PickFolder;

 signals:
  void textChanged(const QString& text);

 private:
  void BrowseClick();
};

class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  static constexpr const char* kCaption = "Lumvera :: Настройки программы";
  static constexpr const char* kSavedText = "Настройки успешно сохранены!";

  QTabWidget* PageControl1;
  // "Форматы"
  QSlider* TJK;
  QLineEdit* JK;
  QCheckBox* ExifDel;
  QCheckBox* JK_PR;
  QCheckBox* JK_optimal;
  QCheckBox* JK_AUO;
  QSlider* TJK2;
  QLineEdit* JK2;
  QSlider* TPNC;
  QLineEdit* PNC;
  QComboBox* TFC;
  // "Обработка и сохранение" (the up-downs carry their edits Edit1, Edit2, Edit3)
  QSpinBox* EM_W;
  QSpinBox* EM_H;
  QComboBox* ReFil;
  QComboBox* ShadSize;
  QFrame* BCL;
  QToolButton* SpeedButton1;
  QSpinBox* BorderW;
  QLineEdit* Suffics;
  QComboBox* SaveFormas;
  QCheckBox* SaveCur;
  TsDirectoryEdit* PrDir;
  // "О программе"
  QLabel* Image1;
  QLabel* WebLabel;
  // ОК, Восстановить, Справка, Закрыть без сохранения
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* Button3;
  QPushButton* Button4;

  const TSettingsModel& Model() const { return model_; }

  // Where the files live; tests point them elsewhere.
  std::function<TSettingsFiles()> UserFilesSource = &UserFiles;
  std::function<TSettingsFiles()> FactoryFilesSource = &FactoryFiles;
  // The system colour dialog, starting at the given colour (0x00BBGGRR).
  std::function<std::optional<uint32_t>(uint32_t start)> PickColor;
  // The shell's "open" of a document or address in a working folder.
  std::function<void(const std::string& file, const std::string& dir)> OpenDocument;

  // Event handlers.
  void FormActivate();
  void TJKChange();
  void JKChange();
  void TJK2Change();
  void JK2Change();
  void TPNCChange();
  void PNCChange();
  void SaveCurClick();
  void SpeedButton1Click();
  void Button1Click();  // ОК
  void Button2Click();  // Восстановить
  void Button3Click();  // Справка
  void Button4Click();  // Закрыть без сохранения
  void WebLabelClick();

  // Saves both files and reports; true when both were written.
  bool SaveSettings();

  // Test hook of the program (see apps/lumvera/main.cpp): applies
  // "objectName=value" lines from the script when it exists, writes the
  // working folder and the outcome of "ОК" to script + ".out", presses "ОК".
  void AutoTest(const QString& scriptPath);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LoadFiles(const TSettingsFiles& files);
  void ShowModel();
  void ShowColor();

  TSettingsModel model_;
  uint32_t lastDialogColor_ = 0;  // black the first time
  bool activated_ = false;
};

// Message boxes of the program: Qt boxes with a display, stderr without
// (so an offscreen run never waits for a click).
class TLumveraMessageSink final : public MessageSink {
 public:
  int MessageBox(const std::string& text, const std::string& caption, UINT flags) override;
  void ShowError(const std::string& text) override;
  void ProcessMessages() override;
};

}  // namespace pv::settings
