/*
 * Maps system error codes in Windows numbering to the English texts the system gives for them,
 * using a compile-time table of code and text pairs. EnglishSystemErrorText scans that table from
 * the front and returns a view of the first matching text, which ends in CR LF; a code without an
 * entry gives an empty view. The views point into string literals, so they stay valid for the
 * whole run of the program and the caller never copies or frees them. The table is constant data
 * and no call changes any state.
 */
#include "platform/error_texts.h"

#include <array>

namespace viduza::platform {
namespace {

// One table row. The text is a view of a string literal, which has static storage, so the row can
// live in a constexpr array.
struct ErrorText {
  std::uint32_t code;
  std::string_view text;
};

// The rows are in ascending code order, which only helps a reader: the lookup scans linearly and
// stops at the first equal code, so a repeated code would resolve to its earlier row. Every
// constant in host_errors.h has a row here. The text for 1005 holds an inner CR LF, so it prints
// as two lines.
constexpr std::array kErrorTexts{
    ErrorText{0, "The operation completed successfully.\r\n"},
    ErrorText{1, "Incorrect function.\r\n"},
    ErrorText{2, "The system cannot find the file specified.\r\n"},
    ErrorText{3, "The system cannot find the path specified.\r\n"},
    ErrorText{4, "The system cannot open the file.\r\n"},
    ErrorText{5, "Access is denied.\r\n"},
    ErrorText{6, "The handle is invalid.\r\n"},
    ErrorText{8, "Not enough memory resources are available to process this command.\r\n"},
    ErrorText{14, "Not enough memory resources are available to complete this operation.\r\n"},
    ErrorText{15, "The system cannot find the drive specified.\r\n"},
    ErrorText{17, "The system cannot move the file to a different disk drive.\r\n"},
    ErrorText{18, "There are no more files.\r\n"},
    ErrorText{19, "The media is write protected.\r\n"},
    ErrorText{20, "The system cannot find the device specified.\r\n"},
    ErrorText{21, "The device is not ready.\r\n"},
    ErrorText{22, "The device does not recognize the command.\r\n"},
    ErrorText{23, "Data error (cyclic redundancy check).\r\n"},
    ErrorText{25, "The drive cannot locate a specific area or track on the disk.\r\n"},
    ErrorText{27, "The drive cannot find the sector requested.\r\n"},
    ErrorText{29, "The system cannot write to the specified device.\r\n"},
    ErrorText{30, "The system cannot read from the specified device.\r\n"},
    ErrorText{31, "A device attached to the system is not functioning.\r\n"},
    ErrorText{32, "The process cannot access the file because it is being used by another process.\r\n"},
    ErrorText{33,
              "The process cannot access the file because another process has locked a portion of the "
              "file.\r\n"},
    ErrorText{38, "Reached the end of the file.\r\n"},
    ErrorText{55, "The specified network resource or device is no longer available.\r\n"},
    ErrorText{80, "The file exists.\r\n"},
    ErrorText{82, "The directory or file cannot be created.\r\n"},
    ErrorText{87, "The parameter is incorrect.\r\n"},
    ErrorText{112, "There is not enough space on the disk.\r\n"},
    ErrorText{121, "The semaphore timeout period has expired.\r\n"},
    ErrorText{122, "The data area passed to a system call is too small.\r\n"},
    ErrorText{123, "The filename, directory name, or volume label syntax is incorrect.\r\n"},
    ErrorText{145, "The directory is not empty.\r\n"},
    ErrorText{183, "Cannot create a file when that file already exists.\r\n"},
    ErrorText{223, "The file size exceeds the limit allowed and cannot be saved.\r\n"},
    ErrorText{267, "The directory name is invalid.\r\n"},
    ErrorText{995,
              "The I/O operation has been aborted because of either a thread exit or an application "
              "request.\r\n"},
    ErrorText{1005,
              "The volume does not contain a recognized file system.\r\nPlease make sure that all required file "
              "system drivers are loaded and that the volume is not corrupted.\r\n"},
    ErrorText{1006,
              "The volume for a file has been externally altered so that the opened file is no longer valid.\r\n"},
    ErrorText{1110, "The media in the drive may have changed.\r\n"},
    ErrorText{1117, "The request could not be performed because of an I/O device error.\r\n"},
    ErrorText{1167, "The device is not connected.\r\n"},
    ErrorText{1392, "The file or directory is corrupted and unreadable.\r\n"},
    ErrorText{1784, "The supplied user buffer is not valid for the requested operation.\r\n"},
    ErrorText{1785, "The disk media is not recognized. It may not be formatted.\r\n"},
};

}  // namespace

// The code is compared with each row in turn. For example, 1167 reaches its row and returns "The
// device is not connected.\r\n", while 7 matches no row and falls through to the end.
std::string_view EnglishSystemErrorText(std::uint32_t code) {
  for (const ErrorText& entry : kErrorTexts) {
    if (entry.code == code) return entry.text;
  }
  // Every text in the table is non-empty, so an empty result always means the code has no row.
  // Code 0 is not treated specially: it returns its success text like any other code.
  return {};
}

}  // namespace viduza::platform
