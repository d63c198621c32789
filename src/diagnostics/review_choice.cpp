/*
 * Keeps the Bad Block View's three job boxes so that checking one unchecks the others, sets
 * ReviewBadBlk's caption from them, and picks the job, with BootLoadTest taking precedence. It
 * also turns the MinByte and MaxByte edit texts into the ECC test's byte range, kept within
 * 1..255.
 */
#include "diagnostics/review_choice.h"

#include <algorithm>
#include <charconv>

namespace viduza::diagnostics {
namespace {

constexpr int kMaxEccByte = 255;

// A decimal number with blanks around it, or `otherwise`.
int NumberOr(std::string_view text, int otherwise) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return otherwise;
  // Trailing blanks are cut as well; any other character left in the text makes the parse fail,
  // and the result is `otherwise`.
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large to fit still counts: "-99999999999999999999" gives 1,
  // "99999999999999999999" gives 255.
  if (error == std::errc::result_out_of_range) return text.front() == '-' ? 1 : kMaxEccByte;
  if (error != std::errc() || end != text.data() + text.size()) return otherwise;
  // For example, "0" reads as 1 and " 300 " reads as 255.
  return static_cast<int>(std::clamp<long long>(value, 1, kMaxEccByte));
}

}  // namespace

void ReviewChoice::ClickListWhileFormating(bool checked) {
  listWhileFormating_ = checked;
  if (checked) {
    bootLoadTest_ = false;
    eccTest_ = false;
  }
}

void ReviewChoice::ClickBootLoadTest(bool checked) {
  bootLoadTest_ = checked;
  if (checked) {
    listWhileFormating_ = false;
    eccTest_ = false;
  }
  caption_ = checked ? kBootLoaderCaption : kReviewCaption;
}

void ReviewChoice::ClickEccTest(bool checked) {
  eccTest_ = checked;
  if (checked) {
    listWhileFormating_ = false;
    bootLoadTest_ = false;
  }
  caption_ = checked ? kEccCaption : kReviewCaption;
}

DiagnosticJob ReviewChoice::Job() const {
  if (bootLoadTest_) return DiagnosticJob::BootLoaderTest;
  if (eccTest_) return DiagnosticJob::EccTest;
  return DiagnosticJob::ListBadBlocks;
}

std::string KeptMinByteText(std::string_view text) {
  if (text.empty() || text == "0") return "1";
  return std::string(text);
}

EccByteRange EccByteRangeOf(std::string_view minByteText, std::string_view maxByteText) {
  // The defaults 1 and 6 apply only when a text is blank or is no number at all.
  return {NumberOr(minByteText, 1), NumberOr(maxByteText, 6)};
}

}  // namespace viduza::diagnostics
