# A Markdown page for doxygen: each heading outside code blocks gets the anchor a repository
# viewer gives it ("## The units" -> {#the-units}), so the page's "#the-units" links resolve.
/^```/,/^```/b
/^#+ /{
h
s/^#+ //
y/ABCDEFGHIJKLMNOPQRSTUVWXYZ/abcdefghijklmnopqrstuvwxyz/
s/[^a-z0-9 _-]//g
s/ /-/g
s/^/{#/
s/$/}/
H
x
s/\n/ /
}
