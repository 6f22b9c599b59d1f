#include "secret_store.hpp"

#include <gtest/gtest.h>

namespace zelko::shell {
namespace {

TEST(SecretStore, SignInItemsAreKeptByNameReplacedAndRemoved) {
  EXPECT_FALSE(load_secret("access_token").has_value());
  ASSERT_TRUE(store_secret("access_token", "a1"));
  ASSERT_TRUE(store_secret("refresh_token", "r1"));
  ASSERT_TRUE(store_secret("zelko-auth", R"({"access_token":"a1"})"));
  EXPECT_EQ(load_secret("access_token"), "a1");
  EXPECT_EQ(load_secret("zelko-auth"), R"({"access_token":"a1"})");
  ASSERT_TRUE(store_secret("access_token", "a2"));  // a refresh replaces it
  EXPECT_EQ(load_secret("access_token"), "a2");
  clear_secret("access_token");
  EXPECT_FALSE(load_secret("access_token").has_value());
  EXPECT_EQ(load_secret("refresh_token"), "r1");  // the others stay
  // Leaves the store as the first line of the test expects it, so that the test can run again on
  // the same store.
  clear_secret("refresh_token");
  clear_secret("zelko-auth");
  clear_secret("never-stored");  // nothing to remove is no failure
}

TEST(SecretStore, TheAiKeyIsAnItemOfItsOwn) {
  ASSERT_TRUE(store_ai_key("sk-rider"));
  ASSERT_TRUE(store_secret("gemini", "not the key"));
  EXPECT_EQ(load_ai_key(), "sk-rider");
  clear_secret("gemini");
  EXPECT_EQ(load_ai_key(), "sk-rider");
  clear_ai_key();
  EXPECT_FALSE(load_ai_key().has_value());
}

TEST(NoSecretService, NothingIsKeptAndNothingFails) {
  // Without a service a store reports false, a load gives nothing, and the clears must merely
  // return.
  EXPECT_FALSE(store_secret("access_token", "a1"));
  EXPECT_FALSE(load_secret("access_token").has_value());
  EXPECT_FALSE(store_ai_key("sk"));
  EXPECT_FALSE(load_ai_key().has_value());
  clear_secret("access_token");
  clear_ai_key();
}

}  // namespace
}  // namespace zelko::shell
