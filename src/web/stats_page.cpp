// The statistics page: /stats (the current branch) and /stats?all=1 (every
// note), the numbers of `vorl stats` with the weeks drawn as charts. The
// charts are SVG written here; the page needs no script.
#include <algorithm>
#include <string>
#include <vector>

#include "search/stats.hpp"
#include "web/pages.hpp"
#include "web/server.hpp"

namespace vorl::web {

namespace {

// The weeks the page shows.
constexpr std::size_t kStatsWeeks = 26;
// Agents drawn in a colour of their own; the others share one.
constexpr std::size_t kSeries = 5;

// The chart's frame, in SVG user units (the chart scales to its box).
constexpr int kLeft = 36, kTop = 10, kBottom = 28, kPlotHeight = 160, kBarStep = 22, kBarWidth = 16;

// Two overloads, so both `std::size_t` counts and `int` coordinates format without a cast at each
// call.
std::string num(std::size_t n) { return std::to_string(n); }
std::string num(int n) { return std::to_string(n); }

// Used wherever an agent is shown: the tooltips, legend, ranking and weeks table. Sessions with an
// empty agent name still get a visible label.
std::string agentName(const std::string& agent) { return agent.empty() ? "(no agent)" : agent; }

std::string percent(std::size_t part, std::size_t whole) {
  // Rounds half up in integers. For 2 of 3: (200 + 1) / 3 = 67, giving "67%". A zero `whole` gives
  // a dash instead of dividing by zero.
  return whole == 0 ? "–" : std::to_string((part * 100 + whole / 2) / whole) + "%";
}

// The series an agent is drawn in: its place among the most active agents,
// or the last one for all others.
std::size_t seriesOf(const search::Stats& s, const std::string& agent) {
  // Only the first kSeries entries of `s.agents` are checked. An agent ranked sixth or later, or
  // one not in `s.agents` at all, falls to series kSeries (5), the shared colour.
  for (std::size_t i = 0; i < s.agents.size() && i < kSeries; ++i) {
    if (s.agents[i].name == agent) return i;
  }
  return kSeries;
}

// Six classes: s0 to s4 for the ranked agents and s5 for the shared series. Index kSeries is
// therefore the last valid entry, and any series number must be clamped to it before indexing.
const Markup kSeriesClass[] = {"s0", "s1", "s2", "s3", "s4", "s5"};

// A bar chart of one value per week, as stacked parts (each a series and
// a height in the chart's unit). `max` is the value of the top line; `unit`
// follows the numbers on the axis ("" or "%").
struct Bar {
  std::string label;                                       // the week's Monday
  std::vector<std::pair<std::size_t, std::size_t>> parts;  // series, value
  std::string title;                                       // the bar's tooltip
};

// The SVG width grows with the bar count. For 26 bars it is 36 + 26·22 + 8 = 616, and the height
// is always 10 + 160 + 28 = 198. `id` and `caption` are Markup and are written unescaped, while
// numbers go through Text.
void chart(Html& h, Markup id, Markup caption, const std::vector<Bar>& bars, std::size_t max, Markup unit) {
  const int width = kLeft + static_cast<int>(bars.size()) * kBarStep + 8;
  const int height = kTop + kPlotHeight + kBottom;
  h << "\n    <figure class=\"chart\">\n      <svg id=\"" << id << "\" viewBox=\"0 0 " << Text{num(width)} << " "
    << Text{num(height)} << "\" role=\"img\" aria-labelledby=\"" << id << "-title\">\n        <title id=\"" << id
    << "-title\">" << caption << "</title>";
  // Keeps the division at the part height away from zero. When `max` is zero every value is zero
  // too, so every part comes out at height 0 and is skipped.
  if (max == 0) max = 1;
  // The axis: the base line and the top value.
  h << "\n        <line class=\"axis\" x1=\"" << Text{num(kLeft)} << "\" y1=\"" << Text{num(kTop + kPlotHeight)}
    << "\" x2=\"" << Text{num(width - 4)} << "\" y2=\"" << Text{num(kTop + kPlotHeight)} << "\"/>"
    << "\n        <line class=\"grid\" x1=\"" << Text{num(kLeft)} << "\" y1=\"" << Text{num(kTop)} << "\" x2=\""
    << Text{num(width - 4)} << "\" y2=\"" << Text{num(kTop)} << "\"/>"
    << "\n        <text class=\"tick\" x=\"" << Text{num(kLeft - 4)} << "\" y=\"" << Text{num(kTop + 4)}
    << "\" text-anchor=\"end\">" << Text{num(max)} << unit << "</text>"
    << "\n        <text class=\"tick\" x=\"" << Text{num(kLeft - 4)} << "\" y=\"" << Text{num(kTop + kPlotHeight)}
    << "\" text-anchor=\"end\">0</text>";
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Bar& b = bars[i];
    // The first bar starts 4 units right of the axis, at 40. Each following bar is 22 units
    // further right, leaving a 6-unit gap between 16-wide bars.
    const int x = kLeft + 4 + static_cast<int>(i) * kBarStep;
    h << "\n        <g><title>" << Text{b.title} << "</title>";
    // `y` starts at the base line (170) and moves up by each part. The parts therefore stack in
    // the order of `b.parts`, with the first at the bottom.
    int y = kTop + kPlotHeight;
    for (const auto& [series, value] : b.parts) {
      // Integer scaling truncates. A value of 3 with `max` 12 gives 3·160/12 = 40 units. A part
      // worth less than one unit is dropped, so a stacked bar can be drawn slightly shorter than
      // its total.
      const int part = static_cast<int>(value * kPlotHeight / max);
      if (part <= 0) continue;
      y -= part;
      // The `std::min` clamp keeps the class lookup inside the six entries of kSeriesClass.
      h << "<rect class=\"" << kSeriesClass[std::min(series, kSeries)] << "\" x=\"" << Text{num(x)} << "\" y=\""
        << Text{num(y)} << "\" width=\"" << Text{num(kBarWidth)} << "\" height=\"" << Text{num(part)} << "\"/>";
    }
    h << "</g>";
    // Every fourth week (and the last) named under its bar, as MM-DD.
    if (i % 4 == 0 || i + 1 == bars.size()) {
      // With 26 bars, labels appear under bars 0, 4, 8 … 24 and under the last bar, 25.
      // `substr(5)` keeps the label from its sixth character on, the MM-DD part of a YYYY-MM-DD
      // date.
      h << "\n        <text class=\"tick\" x=\"" << Text{num(x + kBarWidth / 2)} << "\" y=\""
        << Text{num(kTop + kPlotHeight + 16)} << "\" text-anchor=\"middle\">"
        << Text{std::string_view(b.label).substr(5)} << "</text>";
    }
  }
  // The caption appears twice: as the SVG title, which `aria-labelledby` names as the image's
  // label, and as the visible figcaption.
  h << "\n      </svg>\n      <figcaption>" << caption << "</figcaption>\n    </figure>";
}

// Sums each agent's sessions for the week into its series slot; slots 0–4 are ranked agents and
// slot 5 the rest. Only non-empty slots become parts, in series order, so the most active agent
// sits at the bottom. The top line is the largest weekly `w.sessions`, not a sum of the stacked
// parts.
void sessionsChart(Html& h, const search::Stats& s) {
  std::vector<Bar> bars;
  std::size_t max = 0;
  for (const search::Week& w : s.weeks) {
    Bar b;
    b.label = w.start;
    std::vector<std::size_t> bySeries(kSeries + 1, 0);
    for (const search::Tally& t : w.agents) bySeries[seriesOf(s, t.name)] += t.sessions;
    for (std::size_t i = 0; i <= kSeries; ++i) {
      if (bySeries[i] > 0) b.parts.emplace_back(i, bySeries[i]);
    }
    b.title = "week of " + w.start + ": " + num(w.sessions) + (w.sessions == 1 ? " session" : " sessions");
    // The tooltip has one line per agent that week, in the week's own order, with all agents
    // listed rather than grouped by series.
    for (const search::Tally& t : w.agents) b.title += "\n" + agentName(t.name) + ": " + num(t.sessions);
    max = std::max(max, w.sessions);
    bars.push_back(std::move(b));
  }
  chart(h, "sessions-chart", "sessions per week by agent", bars, max, "");
  // The legend: the series' agents, in the chart's colours.
  h << "\n    <ul class=\"legend\">";
  // The legend repeats `seriesOf`'s rule: the first kSeries agents get s0 to s4.
  std::size_t i = 0;
  for (; i < s.agents.size() && i < kSeries; ++i) {
    h << "\n      <li><span class=\"swatch " << kSeriesClass[i] << "\"></span>" << Text{agentName(s.agents[i].name)}
      << "</li>";
  }
  // The shared entry is listed only when `s.agents` has more than kSeries names.
  if (s.agents.size() > kSeries) h << "\n      <li><span class=\"swatch s5\"></span>other agents</li>";
  h << "\n    </ul>";
}

// Each bar is a single series-0 part whose value is the rounded percentage, so a `max` of 100
// makes the chart's unit percent. For 3 of 4 commits: (300 + 2) / 4 = 75. A week with no commits
// gets no part, an empty bar, and a dash in its tooltip.
void shareChart(Html& h, const search::Stats& s) {
  std::vector<Bar> bars;
  for (const search::Week& w : s.weeks) {
    Bar b;
    b.label = w.start;
    if (w.commits > 0) b.parts.emplace_back(0, (w.noted * 100 + w.commits / 2) / w.commits);
    b.title = "week of " + w.start + ": " + num(w.noted) + " of " + num(w.commits) + " commits with a session (" +
              percent(w.noted, w.commits) + ")";
    bars.push_back(std::move(b));
  }
  chart(h, "share-chart", "the share of each week's commits that carry a session", bars, 100, "%");
}

// Rows follow the order of `ts`. `agents` selects whether empty names are shown as "(no agent)";
// authors are printed as they are.
void ranking(Html& h, Markup caption, Markup column, const std::vector<search::Tally>& ts, bool agents) {
  h << "\n    <table class=\"ranking\">\n      <caption>" << caption << "</caption>\n      <thead><tr><th>" << column
    << "</th><th>sessions</th></tr></thead>\n      <tbody>";
  for (const search::Tally& t : ts) {
    h << "\n        <tr><td>" << Text{agents ? agentName(t.name) : t.name} << "</td><td class=\"num\">"
      << Text{num(t.sessions)} << "</td></tr>";
  }
  h << "\n      </tbody>\n    </table>";
}

// The filter line links to whichever view is not shown. When there are no weeks, the body stops
// after the counts, with no charts or tables. The weeks table runs through `s.weeks` backwards,
// the reverse of the left-to-right order of the chart bars.
void statsBody(Html& h, const StatsPage& p) {
  const search::Stats& s = p.stats;
  h << "\n    <p class=\"filter\">"
    << (s.all ? Markup("<a href=\"/stats\">current branch</a> · <strong>every note</strong>")
              : Markup("<strong>current branch</strong> · <a href=\"/stats?all=1\">every note</a>"))
    << "</p>\n    <p class=\"count\">" << Text{num(s.sessions)}
    << (s.sessions == 1 ? Markup(" session") : Markup(" sessions"))
    << "; commits with a session: " << Text{num(s.noted)} << " of " << Text{num(s.commits)} << " ("
    << Text{percent(s.noted, s.commits)} << ")";
  if (s.undated > 0) h << "; " << Text{num(s.undated)} << " without a time are in no week";
  h << "</p>";
  if (s.weeks.empty()) {
    h << "\n    <p class=\"empty\">No commits or sessions to count yet.</p>";
    return;
  }
  h << "\n    <h2>sessions per week</h2>";
  sessionsChart(h, s);
  h << "\n    <h2>commits with a session</h2>";
  shareChart(h, s);
  h << "\n    <div class=\"rankings\">";
  ranking(h, "the most active agents", "agent", s.agents, true);
  ranking(h, "the most active authors", "author", s.authors, false);
  h << "\n    </div>\n    <h2>weeks</h2>\n    <div class=\"scroll\">\n    <table class=\"weeks\">"
       "\n      <thead><tr><th>week</th><th>sessions</th><th>commits with a session</th><th>agents</th></tr></thead>"
       "\n      <tbody>";
  for (auto it = s.weeks.rbegin(); it != s.weeks.rend(); ++it) {
    h << "\n        <tr><td class=\"date\">" << Text{it->start} << "</td><td class=\"num\">" << Text{num(it->sessions)}
      << "</td><td>" << Text{num(it->noted)} << " of " << Text{num(it->commits)} << " ("
      << Text{percent(it->noted, it->commits)} << ")</td><td>";
    // Lists the week's agents joined by commas, each followed by its session count.
    for (std::size_t i = 0; i < it->agents.size(); ++i) {
      if (i > 0) h << ", ";
      h << Text{agentName(it->agents[i].name)} << " " << Text{num(it->agents[i].sessions)};
    }
    h << "</td></tr>";
  }
  h << "\n      </tbody>\n    </table>\n    </div>";
}

}  // namespace

// `openPage` gets the page title, which names the scope and then the repository, and a breadcrumb
// back to "/". `closePage` must follow the body.
Page writeStatsPage(const StatsPage& p) {
  return writePage([&](Html& h) {
    openPage(
        h, p.repo,
        [&](Html& t) {
          t << (p.stats.all ? Markup("statistics of every note · ") : Markup("statistics of the current branch · "))
            << Text{p.repo};
        },
        [](Html& t) { t << "<a href=\"/\">sessions</a> / statistics"; });
    statsBody(h, p);
    closePage(h);
  });
}

void Server::handleStats(const Request& r, Response& w) const {
  // Only the exact path matches. "/stats/" or "/stats/x" gets a 404.
  if (r.path != "/stats") {
    notFound(w);
    return;
  }
  const auto st = storeFor(r);
  StatsPage p;
  p.repo = st->root();
  // The whole repository is counted only when the query has `all` equal to exactly "1". The page
  // asks for 26 weeks and the top 10 agents and authors.
  auto s = search::stats(*st, {.all = r.queryValue("all") == "1", .weeks = kStatsWeeks, .top = 10});
  if (!s) {
    // A failed count is answered with a 500 carrying the error's message.
    httpError(w, s.error().message(), 500);
    return;
  }
  p.stats = std::move(*s);
  answerPage(w, writeStatsPage(p));
}

}  // namespace vorl::web
