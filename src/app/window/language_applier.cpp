/*
 * Reads the language file that the INI file names for the locale and applies its form-prefixed
 * entries to the window title and to children found by object name, counting each one set.
 * CaptionOf and SetCaption handle the same widget kinds in the same order, so a text read by
 * CurrentCaptions can be put back. When the file is absent, CurrentCaptions supplies its contents.
 * The chosen file name is written back to the INI file on every call.
 */
#include "app/window/language_applier.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QWidget>

#include "app/language/language_file.h"
#include "app/window/caption_panel.h"
#include "settings/ini_file.h"

namespace viduza::window {
namespace {

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// CaptionPanel is tested first, by dynamic_cast. A widget of any unlisted kind gives an empty
// caption, which CurrentCaptions skips.
QString CaptionOf(QWidget* widget) {
  if (auto* panel = dynamic_cast<CaptionPanel*>(widget)) return panel->Caption();
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
  if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
  return {};
}

// Returns false for a widget with no caption, so a Caption key for it is not counted in applied.
bool SetCaption(QWidget* widget, const QString& text) {
  if (auto* panel = dynamic_cast<CaptionPanel*>(widget)) {
    panel->SetCaption(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    group->setTitle(text);
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> CurrentCaptions(QWidget& form) {
  const std::string prefix = std::string(app::kFormName) + ".";
  std::vector<std::pair<std::string, std::string>> texts;
  texts.emplace_back(prefix + "Caption", Utf8(form.windowTitle()));
  for (QWidget* widget : form.findChildren<QWidget*>()) {
    const QString name = widget->objectName();
    // Unnamed widgets and Qt's internal children, whose names start with "qt_", could not be found
    // again by name, so they are left out.
    if (name.isEmpty() || name.startsWith(QStringLiteral("qt_"))) continue;
    const QString caption = CaptionOf(widget);
    if (!caption.isEmpty() && caption != QStringLiteral("-")) {
      texts.emplace_back(prefix + Utf8(name) + ".Caption", Utf8(caption));
    }
    if (!widget->toolTip().isEmpty()) texts.emplace_back(prefix + Utf8(name) + ".Hint", Utf8(widget->toolTip()));
  }
  return texts;
}

AppliedLanguage ApplyLanguageFile(QWidget& form, const std::filesystem::path& programFolder,
                                  const std::filesystem::path& iniPath, std::uint32_t lcid) {
  AppliedLanguage result;
  const std::string section = app::LocaleSection(lcid);
  const std::string named = settings::ReadIniString(iniPath, section, app::kFormName, app::kDefaultLanguageFile);
  result.file = app::ProgramRelativePath(programFolder, named);
  std::error_code ec;
  std::optional<app::LanguageTexts> texts;
  if (std::filesystem::exists(result.file, ec)) texts = app::ReadLanguageFile(result.file, lcid);
  if (texts) {
    result.legacyCodePage = texts->legacyCodePage;
    const std::string prefix = std::string(app::kFormName) + ".";
    for (const auto& [key, value] : texts->translations) {
      // Keys that do not start with the form's prefix are ignored.
      if (key.rfind(prefix, 0) != 0) continue;
      const QString text = QString::fromStdString(value);
      const std::string rest = key.substr(prefix.size());
      if (rest == "Caption") {
        form.setWindowTitle(text);
        ++result.applied;
        continue;
      }
      // The split is at the last dot, so "Panel12.Hint" gives widget Panel12 and property Hint,
      // and a widget name containing dots keeps them.
      const std::size_t dot = rest.rfind('.');
      if (dot == std::string::npos) continue;
      const QString name = QString::fromStdString(rest.substr(0, dot));
      const std::string property = rest.substr(dot + 1);
      QWidget* widget = form.findChild<QWidget*>(name);
      if (widget == nullptr) continue;
      if (property == "Caption" && SetCaption(widget, text)) ++result.applied;
      if (property == "Hint") {
        widget->setToolTip(text);
        ++result.applied;
      }
    }
    result.scanLevels = texts->scanLevels;
    result.eccOpens = texts->eccOpens;
  } else if (!std::filesystem::exists(result.file, ec)) {
    result.created = app::WriteLanguageFile(result.file, CurrentCaptions(form)).empty();
  }
  // Recording the chosen name makes the default explicit in the INI file.
  settings::WriteIniString(iniPath, section, app::kFormName, named);
  if (result.scanLevels.empty()) result.scanLevels = app::BuiltInScanLevels();
  if (result.eccOpens.empty()) result.eccOpens = app::BuiltInEccOpens();
  return result;
}

}  // namespace viduza::window
