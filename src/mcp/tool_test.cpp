/*
 * Tests readArguments and inputSchema on one declaration of five arguments, one of each type, with
 * a required string. The tests cover what fits, the forms in which clients send numbers and nulls,
 * the exact field and sentence for each kind of misfit, and the exact schema text.
 */
#include "mcp/tool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"

namespace vorl::mcp {
namespace {

// "text" is the only required argument; "limit" runs from 1 to 100 inclusive.
const std::vector<Param> kParams = {
    Param::string("text", "what to find").needed(),
    Param::string("diff", "", {"none", "stat", "full"}),
    Param::integer("limit", "", 1, 100),
    Param::list("fields", "", {"prompt", "reasoning"}),
    Param::boolean("all", ""),
};

// An empty string stands for no arguments member at all (nullopt), which differs from passing JSON
// null.
std::expected<Args, ArgumentError> read(const std::string& json) {
  if (json.empty()) return readArguments(kParams, std::nullopt);
  auto v = json::parse(json);
  EXPECT_TRUE(v) << json;
  return readArguments(kParams, *v);
}

TEST(ReadArguments, TakesWhatFitsTheDeclaration) {
  auto a = read(R"({"text":"retry","diff":"stat","limit":100,"fields":["reasoning","prompt"],"all":false})");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(*a->string("text"), "retry");
  EXPECT_EQ(*a->string("diff"), "stat");
  EXPECT_EQ(a->integer("limit"), 100);
  EXPECT_EQ(*a->list("fields"), (std::vector<std::string>{"reasoning", "prompt"}));
  EXPECT_EQ(a->boolean("all"), false);

  auto bare = read(R"({"text":"x"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->string("diff"), nullptr);
  EXPECT_EQ(bare->integer("limit"), std::nullopt);
  // An accessor finds a value only when asked with the type it was read as.
  EXPECT_EQ(bare->string("limit"), nullptr);  // asked as the wrong type: absent
}

// As clients send them: whole numbers written as floats, and null for every
// optional argument left out.
TEST(ReadArguments, TakesWholeFloatsAndNullsAsClientsSendThem) {
  // Each spelling reads exactly as 5 or 100. -0.0e0 reads as 0 and fails only on the range 1 to
  // 100, not on its form.
  for (const auto& [json, limit] : std::vector<std::pair<std::string, std::int64_t>>{
           {"5.0", 5}, {"5e0", 5}, {"0.5e1", 5}, {"1E2", 100}, {"100.000", 100}, {"500e-2", 5}, {"-0.0e0", 0}}) {
    auto a = read(R"({"text":"x","limit":)" + json + "}");
    if (limit == 0) {
      ASSERT_FALSE(a) << json;  // read as 0, which is out of range
      continue;
    }
    ASSERT_TRUE(a) << json << ": " << a.error().message;
    EXPECT_EQ(a->integer("limit"), limit) << json;
  }
  // Null for every optional argument leaves an Args in which none of them is set.
  auto nulls = read(R"({"text":"x","diff":null,"limit":null,"fields":null,"all":null})");
  ASSERT_TRUE(nulls) << nulls.error().message;
  EXPECT_EQ(nulls->string("diff"), nullptr);
  EXPECT_EQ(nulls->integer("limit"), std::nullopt);
  EXPECT_EQ(nulls->list("fields"), nullptr);
  EXPECT_EQ(nulls->boolean("all"), std::nullopt);
}

TEST(ReadArguments, NamesTheArgumentAtFault) {
  struct Case {
    std::string json;
    std::string field;
    std::string message;
  };
  // Among the numbers, 1e300 and 99999999999999999999 have too many digits, and 9.3e18 has 19
  // digits but exceeds int64. 5.0000000000000001 keeps a fraction, and 1e-999999999 is clamped to
  // a tiny scale; all get the range sentence.
  const std::vector<Case> cases = {
      {"", "text", R"(argument "text" is required)"},
      {"null", "text", R"(argument "text" is required)"},
      {"[]", "arguments", R"("arguments" must be an object)"},
      {R"({"text":1})", "text", R"(argument "text" must be a string)"},
      {R"({"text":"a","diff":"some"})", "diff", R"(argument "diff" must be one of: none, stat, full)"},
      {R"({"text":"a","limit":0})", "limit", R"(argument "limit" must be an integer from 1 to 100)"},
      {R"({"text":"a","limit":101})", "limit", R"(argument "limit" must be an integer from 1 to 100)"},
      {R"({"text":"a","limit":2.5})", "limit", R"(argument "limit" must be an integer from 1 to 100)"},
      {R"({"text":"a","limit":1e300})", "limit", R"(argument "limit" must be an integer from 1 to 100)"},
      {R"({"text":"a","limit":9.3e18})", "limit", R"(argument "limit" must be an integer from 1 to 100)"},
      {R"({"text":"a","limit":5.0000000000000001})", "limit", R"(argument "limit" must be an integer from 1 to 100)"},
      {R"({"text":"a","limit":1e-999999999})", "limit", R"(argument "limit" must be an integer from 1 to 100)"},
      {R"({"text":null})", "text", R"(argument "text" is required)"},
      {R"({"text":"a","limit":null,"limit":5})", "limit", R"(argument "limit" is given twice)"},
      {R"({"text":"a","limit":"5"})", "limit", R"(argument "limit" must be an integer from 1 to 100)"},
      {R"({"text":"a","limit":99999999999999999999})", "limit", R"(argument "limit" must be an integer from 1 to 100)"},
      {R"({"text":"a","fields":"prompt"})", "fields", R"(argument "fields" must be an array of strings)"},
      {R"({"text":"a","fields":[1]})", "fields", R"(argument "fields" must be an array of strings)"},
      {R"({"text":"a","fields":["tests"]})", "fields", R"(argument "fields" may hold only: prompt, reasoning)"},
      {R"({"text":"a","all":"yes"})", "all", R"(argument "all" must be true or false)"},
      {R"({"text":"a","colour":"red"})", "colour", R"(unknown argument "colour")"},
      {R"({"text":"a","text":"b"})", "text", R"(argument "text" is given twice)"},
  };
  for (const Case& c : cases) {
    auto a = read(c.json);
    ASSERT_FALSE(a) << c.json;
    EXPECT_EQ(a.error().field, c.field) << c.json;
    EXPECT_EQ(a.error().message, c.message) << c.json;
  }
}

TEST(InputSchema, DescribesTheDeclaration) {
  // Properties follow declaration order; only "text" is listed as required.
  const std::string schema = inputSchema(kParams);
  EXPECT_EQ(schema, R"({"type":"object","properties":{)"
                    R"("text":{"type":"string","description":"what to find"},)"
                    R"("diff":{"type":"string","enum":["none","stat","full"]},)"
                    R"("limit":{"type":"integer","minimum":1,"maximum":100},)"
                    R"("fields":{"type":"array","items":{"type":"string","enum":["prompt","reasoning"]}},)"
                    R"("all":{"type":"boolean"}},)"
                    R"("required":["text"],"additionalProperties":false})");
  // An empty declaration gives no required key at all.
  EXPECT_EQ(inputSchema({}), R"({"type":"object","properties":{},"additionalProperties":false})");
}

}  // namespace
}  // namespace vorl::mcp
