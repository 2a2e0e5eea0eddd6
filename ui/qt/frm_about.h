#pragma once

#include <QDialog>

#include "app/views.h"

class QLabel;

namespace mervane {

// The About window: title, version and what the program is for.
class TFrmAbout : public QDialog, public IAboutView {
 public:
  TFrmAbout();

  bool Visible() const override { return isVisible(); }
  void BringToFront() override;
  void ShowModal() override;

 private:
  void FormCreate();
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
};

}  // namespace mervane
