#pragma once
// A full-size panel of the window with a caption bar, and on the settings
// and administrator panels a close button in it.

#include <functional>

#include <QFrame>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace viduza::window {

class CaptionPanel : public QFrame {
 public:
  // `name` is the object name the language file knows it by.
  CaptionPanel(const QString& name, const QString& caption, bool closable, QWidget* parent);

  QString Caption() const { return caption_->text(); }
  void SetCaption(const QString& caption) { caption_->setText(caption); }
  // The body of the panel, below the caption bar.
  QVBoxLayout* Body() { return body_; }
  // The close button of the caption bar (null when there is none).
  QToolButton* CloseButton() { return close_; }

 private:
  QLabel* caption_;
  QToolButton* close_ = nullptr;
  QVBoxLayout* body_;
};

}  // namespace viduza::window
