#pragma once
// The shape of the page's meter reply ("getQzMeters"): its keys at each level, for the tests that
// read it through the harness and through the real browser.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

namespace BrevaneQZ::Testing {

inline std::set<std::string> keysOf(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

inline void expectMeterReplyKeys(const nlohmann::json& m) {
    EXPECT_EQ(keysOf(m), (std::set<std::string>{"arm", "codec", "fresh", "fs", "gr", "in", "loud", "out", "play", "sg",
                                                "si", "sliceSec", "so", "zel"}));
    EXPECT_EQ(keysOf(m["loud"]), (std::set<std::string>{"i", "lra", "m", "s", "t", "tp"}));
    EXPECT_EQ(keysOf(m["zel"]), (std::set<std::string>{"bandGr", "bands", "lat", "mb", "ms", "xo"}));
    EXPECT_EQ(keysOf(m["codec"]),
              (std::set<std::string>{"cd", "cf", "clips", "cs", "delayMs", "drop", "listen", "overs", "rate",
                                     "sliceSec", "srcSt", "srcWorst", "st", "state", "t", "target", "worst"}));
}

}  // namespace BrevaneQZ::Testing
