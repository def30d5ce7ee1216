#pragma once
// Labels for texts of any length in windows of a fixed size: a status line
// elided in the middle, and a message that wraps and breaks a word that is
// longer than a line instead of clipping it. Neither asks its window for
// more width than it has.
#include <QLabel>

namespace talvo::ui {

class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The text as drawn at the present width ("c:\Talvo\…\a.raw").
  QString shown_text() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class WrappingLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;
  // The text's own width, up to maximumWidth(), so a short message stays on
  // one line.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  // The lines the text takes at `width`.
  QStringList lines_at(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace talvo::ui
