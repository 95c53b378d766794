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

} // namespace vestrel
