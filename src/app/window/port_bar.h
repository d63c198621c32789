#pragma once
// A port's progress bar: range 0..100, a bar colour of its own (green or
// blue by the row), and a status text drawn over it in its text colour, in
// which "$p" stands for the bar's percentage.

#include <QColor>
#include <QString>
#include <QWidget>

namespace viduza::window {

class PortBar final : public QWidget {
 public:
  PortBar(QColor barColour, QWidget* parent);

  void SetState(const QString& text, QColor textColour, int position);
  const QString& Text() const { return text_; }
  QColor TextColour() const { return textColour_; }
  int Position() const { return position_; }
  // The text as drawn: "$p" replaced by the percentage.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor barColour_;
  QString text_ = QStringLiteral("$p%");
  QColor textColour_ = Qt::black;
  int position_ = 0;
};

}  // namespace viduza::window
