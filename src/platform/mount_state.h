#pragma once
// Whether a folder lies on a drive that is not mounted right now. A save
// folder on an unplugged disk must not be created again on the system disk,
// where a download would fill the root file system instead of the drive.
#include <string>
#include <string_view>

namespace qm {

// `mountinfo` is the text of /proc/self/mountinfo, `fstab` that of
// /etc/fstab. A folder counts as on a missing mount when it does not exist
// and either a configured mount point (fstab) above it is not mounted, or it
// lies below a removable-media folder (/media/X, /media/USER/X,
// /run/media/USER/X, /mnt/X) whose volume folder is not a mount point.
[[nodiscard]] bool folder_on_missing_mount(const std::string& folder, std::string_view mountinfo,
                                           std::string_view fstab);
// The same with this machine's mount table and fstab.
[[nodiscard]] bool folder_on_missing_mount(const std::string& folder);

}  // namespace qm
