// Linked into the test programs of the folders above core. After the tests,
// every key that was read or set through the store must be one that the
// program's readers declared before it started: a reader that reads a key it
// does not declare (or declares it only when it first runs) would lose that
// setting when a text that no longer fits in Config.dat is cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Config.h"
#include "platform/win_text.h"

namespace {

class DeclaredConfigKeys : public testing::Environment {
public:
    void SetUp() override { declared_ = Config::DeclaredKeys(); }
    void TearDown() override {
        for (const std::u16string& key : Config::KeysUsed()) {
            EXPECT_TRUE(std::binary_search(declared_.begin(), declared_.end(), key))
                << "Config.dat key used but not declared before the start: " << win::WideToUtf8(key);
        }
    }

private:
    std::vector<std::u16string> declared_;
};

[[maybe_unused]] testing::Environment* const kDeclaredConfigKeys = testing::AddGlobalTestEnvironment(new DeclaredConfigKeys);

}  // namespace
