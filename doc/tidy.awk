# Drops the paragraph breaks that scdoc writes where roff has nothing to
# break (before and right after a section heading, twice in a row, at the
# end of an indented block), so that mandoc -T lint has nothing to warn of,
# and writes the bullet as roff's own glyph, which any troff can set.
# scdoc writes its breaks as .P (up to 1.11.2) or .PP (from 1.11.3); all of
# roff's paragraph macros (.P, .PP, .LP) are read alike and kept as written.
function heading(l) { return l ~ /^\.(SH|SS)( |$)/ }
function paragraph(l) { return l ~ /^\.(P|PP|LP)[ \t]*$/ }
{
  line = $0
  gsub(/\xE2\x80\xA2/, "\\(bu", line)
  if (paragraph(line)) {
    if (after_heading || pending != "") next
    pending = line
    next
  }
  if (pending != "" && line == ".RE") {
    print line
    next
  }
  if (pending != "" && !heading(line)) print pending
  pending = ""
  after_heading = heading(line)
  print line
}
