/*
 * Shows the station's questions and warnings as modal Qt message boxes, converting the UTF-8 views
 * to QString first. Confirm is true only when OK closes the box.
 */
#include "app/window/window_questions.h"

#include <QMessageBox>
#include <QString>

namespace viduza::window {
namespace {
// Passing the size lets views without a terminating zero convert correctly.
QString Text(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
}  // namespace

bool WindowQuestions::Confirm(std::string_view text, std::string_view caption) {
  QMessageBox box(QMessageBox::Question, Text(caption), Text(text), QMessageBox::Ok | QMessageBox::Cancel);
  box.setObjectName(QStringLiteral("Question"));
  return box.exec() == QMessageBox::Ok;
}

void ShowWarning(QWidget* parent, std::string_view text, std::string_view caption) {
  QMessageBox box(QMessageBox::Warning, Text(caption), Text(text), QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("Warning"));
  box.exec();
}

}  // namespace viduza::window
