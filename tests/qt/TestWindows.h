// The program's Qt windows as start-up makes them, with a main window that
// counts its beeps (and still sounds them) and can take its error boxes
// instead of showing them, so that tests see both.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/AppState.h"
#include "ui/qt/Application.h"
#include "ui/qt/MainWindowView.h"
#include "ui/qt/PortSettingDialogView.h"
#include "ui/qt/SetAddrDialogView.h"

namespace tq4::uitest {

class TestMainWindowView : public qt::MainWindowView {
 public:
  using qt::MainWindowView::MainWindowView;

  int BeepCount = 0;
  // Takes the error boxes while set.
  std::function<void(const std::string& message)> OnErrorBox;
  // Answers the questions whose default is yes while set (the question in
  // code page 1251).
  std::function<bool(const std::string& question)> OnAskYesNoDefaultYes;

  void SoundBeep() override {
    ++BeepCount;
    qt::MainWindowView::SoundBeep();
  }
  void ShowErrorBox(const std::string& message) override {
    if (OnErrorBox) {
      OnErrorBox(message);
    } else {
      qt::MainWindowView::ShowErrorBox(message);
    }
  }
  bool AskYesNoDefaultYes(const std::string& question) override {
    if (OnAskYesNoDefaultYes) return OnAskYesNoDefaultYes(question);
    return qt::MainWindowView::AskYesNoDefaultYes(question);
  }
};

class TestWindows : public qt::ApplicationWindows {
 public:
  void CreateMainWindow() override { MainWindow = std::make_unique<TestMainWindowView>(AppState); }
  TestMainWindowView& Form() { return static_cast<TestMainWindowView&>(*MainWindow); }
};

}  // namespace tq4::uitest
