/*
 * Checks TemplateSet through parse and execute alone, comparing the exact bytes written, or only
 * that a call fails.
 */
#include "web/template.hpp"

#include <gtest/gtest.h>

namespace vorl::web {
namespace {

// EXPECT rather than ASSERT, so a failed run still returns what was written before it failed.
std::string exec(const TemplateSet& t, std::string_view name, const Value& v) {
  std::string out;
  auto st = t.execute(out, name, v);
  EXPECT_TRUE(st) << st.error().message();
  return out;
}

TEST(Template, ContextualEscapingInPlace) {
  TemplateSet t;
  ASSERT_TRUE(t.parse("p.html",
                      "{{define \"p\"}}<p title=\"{{.V}}\">{{.V}}</p>"
                      "<a href=\"/commit/{{.V}}\">x</a><a href=\"{{.U}}\">y</a>{{end}}\n"));
  Value data = Value::Fields{{"V", "a&b <c> \"d\" 'e' +f"}, {"U", "javascript:alert(1)"}};
  // In the /commit/ link V is path-normalised first (space to %20, < to %3c, the quotes to %22 and
  // %27) and then text-escaped, so & and + become &amp; and &#43;; U names a scheme outside the
  // allowed ones at the start of an href and becomes about:invalid.
  EXPECT_EQ(exec(t, "p", data),
            "<p title=\"a&amp;b &lt;c&gt; &#34;d&#34; &#39;e&#39; &#43;f\">a&amp;b &lt;c&gt; &#34;d&#34; &#39;e&#39; "
            "&#43;f</p><a href=\"/commit/a&amp;b%20%3cc%3e%20%22d%22%20%27e%27%20&#43;f\">x</a>"
            "<a href=\"about:invalid\">y</a>");
}

TEST(Template, ControlFlowAndTrim) {
  TemplateSet t;
  // The {{- eats the line feed and spaces after [ and end -}} eats the line feed before ], so the
  // brackets touch the list output.
  ASSERT_TRUE(t.parse("c.html",
                      "{{define \"c\"}}{{/* comment */}}[\n  {{- range .L}}<i>{{.}}</i>{{else}}none{{end -}}\n]"
                      "{{if not .B}}!B{{else}}B{{end}}{{with .R}}{{.X}}{{$.Top}}{{else}}noR{{end}}{{end}}"));
  Value full = Value::Fields{{"L", Value::List{"1", "<2>"}},
                             {"B", true},
                             {"R", Value::Fields{{"X", "x"}}},
                             {"Top", "T"}};
  EXPECT_EQ(exec(t, "c", full), "[<i>1</i><i>&lt;2&gt;</i>]BxT");
  Value empty = Value::Fields{{"L", Value::List{}}, {"B", false}, {"R", Value()}, {"Top", ""}};
  // Each field takes its construct's false branch: an empty list, false, no value and the empty
  // text.
  EXPECT_EQ(exec(t, "c", empty), "[none]!BnoR");
}

TEST(Template, ParseErrors) {
  const char* bad[] = {
      "text outside",                                        // no define
      "{{define \"a\"}}x",                                   // unclosed define
      "{{define \"a\"}}<a {{.X}}>{{end}}",                   // inside a tag
      "{{define \"a\"}}<a href={{.X}}>{{end}}",              // unquoted attribute
      "{{define \"a\"}}<script>{{.X}}</script>{{end}}",      // script
      "{{define \"a\"}}{{if .C}}<a href=\"{{end}}\">{{end}}",  // branches end in different contexts
      "{{define \"a\"}}{{.X | html}}{{end}}",                // unknown syntax
      "{{define \"a\"}}{{end}}{{define \"a\"}}{{end}}",      // redefinition
      "{{define \"a\"}}{{.X}{{end}}",                        // unclosed action
  };
  for (const char* src : bad) {
    TemplateSet t;
    // A fresh set per source, so the redefinition case fails within one parse.
    EXPECT_FALSE(t.parse("bad.html", src)) << src;
  }
}

TEST(Template, ExecutionErrorKeepsPartialOutput) {
  TemplateSet t;
  ASSERT_TRUE(t.parse("e.html", "{{define \"e\"}}before {{.Missing.Field}} after{{end}}"));
  std::string out;
  auto st = t.execute(out, "e", Value::Fields{});
  // .Missing is no field of the empty record, so " after" is never written and the error names the
  // field.
  ASSERT_FALSE(st);
  EXPECT_EQ(out, "before ");
  EXPECT_NE(st.error().message().find("Missing"), std::string::npos);
  out.clear();
  EXPECT_FALSE(t.execute(out, "nope", Value()));
}

}  // namespace
}  // namespace vorl::web
