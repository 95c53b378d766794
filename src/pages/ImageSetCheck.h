// The image set is checked as a whole when the user presses Next, before the device is touched:
// a file found missing or unusable by a later phase would leave the handset half written.
#pragma once

#include "pages/DownloadPage.h"

#include <string>
#include <vector>

struct ImageSetProblem {
    std::wstring file;   // the file's name in the image directory
    std::wstring reason; // what is wrong with it, in a few words
};

// Reads the current directory, as the download page does, into `dir`. False when it does not
// fit into the image directory's 256 characters or cannot be read; `dir` is then empty.
bool ReadImageDirectoryInto(wchar_t (&dir)[kImageDirCapacity]);

// Checks the nine files in `dir`: each present and readable; the programmer file yields a
// programmer by the reader's own line rule; the partition table, the three images and the flash
// image not empty; no image of 4 GiB or more; the partition table and each header fit the frames
// they travel in. Header files may be empty. Empty when the set can be sent.
// `withProgrammer` false: the programmer file is left out (it is not sent).
std::vector<ImageSetProblem> CheckImageSet(const std::wstring& dir, bool withProgrammer = true);

// Checks FLASH.bin alone, as CheckImageSet does: for a run that sends only the flash image.
std::vector<ImageSetProblem> CheckFlashImage(const std::wstring& dir);

// Notes what each of the nine files in `dir` is now, in `run`, once the set passed the check: the
// phases send a file only while it is still the one checked.
void NoteCheckedImages(const std::wstring& dir, CRunContext& run);

// One message naming the image directory and every problem file.
std::wstring ImageSetMessage(const std::wstring& dir, const std::vector<ImageSetProblem>& problems);

// The text shown when the current directory is too long to be the image directory.
extern const wchar_t* const kImageDirTooLongText;
