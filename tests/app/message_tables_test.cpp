// The three tables: exact texts of a selection of codes, the same codes in
// every language, and texts that fit a status line buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/messages/message_catalogue.h"
#include "app/messages/message_tables.h"
#include "platform/host_system_text.h"

namespace viduza::app {
namespace {

constexpr std::uint32_t kLcidEnglish = 1033;

// One row of the parameterised test: a message code, the locale it is looked up in, and the exact
// bytes expected, so trailing blanks, full-width punctuation and misspellings all count in the
// comparison.
struct TextCase {
  std::uint32_t code;
  std::uint32_t lcid;
  std::string expected;
};

// GoogleTest prints parameters through this overload in failure messages; it shows the code in hex
// and the locale in decimal, for example "code 0x8001 locale 1033", and leaves out the expected
// text.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << "code 0x" << std::hex << c.code << std::dec << " locale " << c.lcid;
}

class CatalogueText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CatalogueText, IsExactlyTheTableText) {
  const TextCase& c = GetParam();
  // Each case builds its own system text and catalogue for its locale, so nothing carries over
  // from one case to the next.
  const platform::HostSystemText system(c.lcid);
  const MessageCatalogue catalogue(c.lcid, system);
  EXPECT_EQ(catalogue.GetMessageText(c.code), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Selection, CatalogueText,
    ::testing::Values(
        // Titles of the system dialogs and their No button, as the system
        // words them in each language.
        TextCase{0x8001, kLcidEnglish, "Unsafe Removal of Device"},
        TextCase{0x8001, kLcidSimplifiedChinese, "不安全的设备删除"},
        TextCase{0x8001, kLcidTraditionalChinese, "不安全的設備刪除"},
        TextCase{0x8006, kLcidEnglish, "System setup changed"},
        TextCase{0x8006, kLcidSimplifiedChinese, "系统设置改变"},
        TextCase{0x8006, kLcidTraditionalChinese, "系統設置改變"},
        TextCase{0x8007, kLcidEnglish, "No(&N)"},
        TextCase{0x8007, kLcidSimplifiedChinese, "否(&N)"},
        TextCase{0x8007, kLcidTraditionalChinese, "否(&N)"},
        // Message box captions.
        TextCase{0x8002, kLcidEnglish, "Information"},
        TextCase{0x8003, kLcidEnglish, "Error"},
        TextCase{0x8004, kLcidTraditionalChinese, "警告"},
        // The same bytes whatever the compiler's source character set:
        // 错误 and 錯誤 in UTF-8.
        TextCase{0x8003, kLcidSimplifiedChinese, "\xE9\x94\x99\xE8\xAF\xAF"},
        TextCase{0x8003, kLcidTraditionalChinese, "\xE9\x8C\xAF\xE8\xAA\xA4"},
        // A full-width comma (U+FF0C) inside the English text; typo kept.
        TextCase{0x801D, kLcidEnglish, "Detecting\xEF\xBC\x8Cplesae wait..."},
        TextCase{0x801D, kLcidSimplifiedChinese,
                 "请重新拔插U盘.....所有盘重新上盘后按<全部开始>进行格式化"},
        // Only the English scan status shows a percentage.
        TextCase{0x8010, kLcidEnglish, "Scaning......Total: %d  Bad: %d  ...Progress: $p%..."},
        TextCase{0x8010, kLcidSimplifiedChinese, "正在进行扫描...... 总块数: %d  坏块数: %d "},
        TextCase{0x8010, kLcidTraditionalChinese, "正在進行掃描...... 總塊數: %d  壞塊數: %d "},
        TextCase{0x8016, kLcidEnglish, "Finished. Total blocks %d  Bad blocks %d  Size: %d MB"},
        TextCase{0x8016, kLcidSimplifiedChinese, "格式化完毕。总块数: %d  坏块数: %d  容量：%d MB"},
        TextCase{0x8016, kLcidTraditionalChinese, "格式化完畢。總塊數: %d  壞塊數: %d  容量：%d MB"},
        // Trailing blanks belong to the texts.
        TextCase{0x8207, kLcidEnglish, "Error while erasing flash "},
        TextCase{0x8207, kLcidSimplifiedChinese, "擦除闪存时发现错误 "},
        TextCase{0x8207, kLcidTraditionalChinese, "擦除快閃記憶體時發現錯誤 "},
        TextCase{0x8020, kLcidEnglish, "Copying bootable files...... "},
        TextCase{0x8101, kLcidEnglish, "Cancel"},
        TextCase{0x8101, kLcidSimplifiedChinese, "量产进程被用户终止"},
        TextCase{0x8101, kLcidTraditionalChinese, "量產進程被用戶終止"},
        TextCase{0x800B, kLcidEnglish, "Not Used"},
        TextCase{0x8102, kLcidTraditionalChinese,
                 "正在進行高格,請確認是全新的快閃記憶體...總塊數: %d  壞塊數: %d...進度: $p%..."},
        TextCase{0x810A, kLcidEnglish, "Autoplay file not exists"},
        TextCase{0x8223, kLcidSimplifiedChinese, "无法定位系统信息存放位置"}),
    [](const ::testing::TestParamInfo<TextCase>& param) {
      // Gives each case a name such as Code8001Locale1033; the code/locale pairs are unique, as
      // GoogleTest requires of parameter names, and std::uppercase keeps the hex digits letters
      // and digits only.
      std::ostringstream name;
      name << "Code" << std::hex << std::uppercase << param.param.code << "Locale" << std::dec << param.param.lcid;
      return name.str();
    });

// The codes of one language's table, sorted so that tables in any order compare equal and
// duplicates sit side by side.
std::vector<std::uint32_t> SortedCodes(MessageLanguage language) {
  std::vector<std::uint32_t> codes;
  for (const MessageEntry& entry : MessageTable(language)) codes.push_back(entry.code);
  std::sort(codes.begin(), codes.end());
  return codes;
}

// Walks the text one sequence at a time, taking the sequence length from the lead byte; for
// "\xE9\x94\x99", 0xE9 gives length 3, and 0x94 and 0x99 both have 10 as their top two bits, so
// the sequence is accepted.
bool IsValidUtf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = 1;
    if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0x80) {
      return false;
    }
    // A lead byte from 0xF5 up falls into the three-byte branch above and is refused here, as is a
    // sequence cut short by the end of the text.
    if (lead >= 0xF5 || pos + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[pos + i]) & 0xC0U) != 0x80U) return false;
    }
    pos += length;
  }
  return true;
}

TEST(MessageTables, HoldTheSameCodesEachOnceFrom0x8001) {
  const std::vector<std::uint32_t> english = SortedCodes(MessageLanguage::English);
  // Asserted rather than expected, so front() below is never called on an empty list.
  ASSERT_EQ(english.size(), 62U);
  // On the sorted list, any pair of equal neighbours is a code listed twice.
  EXPECT_EQ(std::adjacent_find(english.begin(), english.end()), english.end()) << "duplicate code";
  EXPECT_GE(english.front(), 0x8001U);
  EXPECT_EQ(SortedCodes(MessageLanguage::SimplifiedChinese), english);
  EXPECT_EQ(SortedCodes(MessageLanguage::TraditionalChinese), english);
}

// A text is copied into a 128-byte status buffer with its terminating NUL, so
// its UTF-8 form must stay below 128 bytes.
TEST(MessageTables, EveryTextIsNonEmptyUtf8ThatFitsAStatusBuffer) {
  for (const auto language :
       {MessageLanguage::English, MessageLanguage::SimplifiedChinese, MessageLanguage::TraditionalChinese}) {
    for (const MessageEntry& entry : MessageTable(language)) {
      // Names the language and the code, so a failure among the 186 entries can be traced to its
      // row.
      SCOPED_TRACE(::testing::Message() << "language " << static_cast<int>(language) << " code 0x"
                                        << std::hex << entry.code);
      EXPECT_FALSE(entry.text.empty());
      // At most 127 bytes, which leaves room for the terminating NUL.
      EXPECT_LT(entry.text.size(), 128U);
      EXPECT_TRUE(IsValidUtf8(entry.text));
      // An embedded NUL would end the text early once it is copied as a C string.
      EXPECT_EQ(entry.text.find('\0'), std::string_view::npos);
    }
  }
}

}  // namespace
}  // namespace viduza::app
