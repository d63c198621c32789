#pragma once
// The side panel of the Bad Block View that chooses ReviewBadBlk's job: the
// three check boxes ListWhileFormating, BootLoadTest and EccTest, of which
// at most one is checked, the caption of ReviewBadBlk that names the job,
// and the MinByte / MaxByte edits of the ECC test.

#include <cstdint>
#include <string>
#include <string_view>

namespace viduza::diagnostics {

// What ReviewBadBlk starts on every bound idle port.
enum class DiagnosticJob : std::uint8_t { ListBadBlocks, BootLoaderTest, EccTest };

inline constexpr std::string_view kReviewCaption = "Review BadBlk";
inline constexpr std::string_view kBootLoaderCaption = "BootLoader Test";
inline constexpr std::string_view kEccCaption = "Ecc Test";

class ReviewChoice {
 public:
  // A click on one of the boxes, with its new state. Checking a box
  // unchecks the other two; BootLoadTest and EccTest name the job in the
  // caption, and unchecking them gives "Review BadBlk" back.
  // ListWhileFormating leaves the caption as it was.
  void ClickListWhileFormating(bool checked);
  void ClickBootLoadTest(bool checked);
  void ClickEccTest(bool checked);

  bool ListWhileFormating() const { return listWhileFormating_; }
  bool BootLoadTest() const { return bootLoadTest_; }
  bool EccTest() const { return eccTest_; }
  const std::string& Caption() const { return caption_; }

  // BootLoadTest checked gives the boot-loader test, else EccTest the ECC
  // test, else the bad-block listing.
  DiagnosticJob Job() const;

 private:
  bool listWhileFormating_ = false;
  bool bootLoadTest_ = false;
  bool eccTest_ = false;
  std::string caption_{kReviewCaption};
};

// The MinByte edit after a change: "0" and the empty text become "1".
std::string KeptMinByteText(std::string_view text);

// The byte range of the ECC test from the two edits' texts, as a job takes
// it when it starts: decimal numbers, each kept within 1..255 (a text that
// is no number reads as 1 for MinByte, 6 for MaxByte).
struct EccByteRange {
  int minByte = 1;
  int maxByte = 6;
};
EccByteRange EccByteRangeOf(std::string_view minByteText, std::string_view maxByteText);

}  // namespace viduza::diagnostics
