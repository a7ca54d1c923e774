// An update the feed offers: what the policy reads (the versions) and what
// the updater needs again to download and check it.
#pragma once

#include <string>

namespace tavrin::update {

struct FoundUpdate {
    std::string version;          // the new version, without a leading "v"
    std::string current_version;  // the running version, as the updater sees it
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // base64 of the .minisig text
};

}  // namespace tavrin::update
