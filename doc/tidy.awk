# Drops the paragraph breaks that scdoc writes where roff has nothing to
# break (before and right after a section heading, twice in a row, at the
# end of an indented block), so that mandoc -T lint has nothing to warn of,
# and writes the bullet as roff's own glyph, which any troff can set.
function heading(l) { return l ~ /^\.(SH|SS)( |$)/ }
{
  line = $0
  gsub(/\xE2\x80\xA2/, "\\(bu", line)
  if (line == ".P") {
    if (after_heading || pending) next
    pending = 1
    next
  }
  if (pending && line == ".RE") {
    print line
    next
  }
  if (pending && !heading(line)) print ".P"
  pending = 0
  after_heading = heading(line)
  print line
}
