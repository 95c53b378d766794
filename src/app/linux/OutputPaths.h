// Where --log and --trace may write, checked before anything is opened or sent: a name that leads
// to the handset's device would put the log's text on the wire, and one that leads to an image
// file would send the log as the image. Both are refused, as is a log and trace that are one file.
#pragma once

#include <string>
#include <vector>

namespace vestrel {

// The refusal for writing the `option`'s file `path` ("--log"), or "" when it may be written.
// `device`: the handset's device; `images`: the image files' paths; `otherOption`/`otherPath`:
// the other of --log and --trace ("" when not given). Links are followed. Any serial port is
// refused too (a log on another handset's line garbles that one); the null device, a FIFO and
// the user's own terminal or a file behind /dev/stderr are kept.
std::string RefusedOutputPath(const std::string& option, const std::string& path, const std::string& device,
                              const std::vector<std::string>& images, const std::string& otherOption,
                              const std::string& otherPath);

// The refusal of `device` as the handset's device, or "" when it may be tried (a name that does
// not exist yet is tried too: the handset may be plugged in later). A name longer than a path may
// be is a usage error (`status` 2); a directory, the pseudo-terminal master, a console or the
// user's own terminal is no handset's line (`status` 5): opening one would switch the user's
// terminal to raw mode at the handset's speed.
std::string RefusedDevicePath(const std::string& device, int& status);

} // namespace vestrel
