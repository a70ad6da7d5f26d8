# Lines of text as programs show them (labels in several faces and sizes, black on white), for the text
# recognition tests. Prints "<x> <y> <width> <height> <text>" per line, then "ready".
wm geometry . +0+0
. configure -background white
set lines {
  {{DejaVu Sans} 28 "Invoice 4711 due on 12 March"}
  {{DejaVu Sans} 10 "Save changes to the document before closing?"}
  {{DejaVu Serif} 12 "The quick brown fox jumps over 13 lazy dogs."}
  {{DejaVu Sans Mono} 11 "total 4096 drwxr-xr-x 2 root root Dec 15 10:42"}
  {{Nimbus Sans} 9 "File Edit View Insert Format Tools Help"}
  {{Nimbus Roman} 16 "Order #30817 shipped on 2026-12-15 via DHL"}
  {{DejaVu Sans} 8 "Version 3.14.159 (build 2718) - Copyright 2024"}
  {{DejaVu Sans} 36 "Invoice 471"}
}
set i 0
foreach line $lines {
  lassign $line family size text
  label .l$i -text $text -font [list $family $size] -background white -foreground black
  pack .l$i -anchor w -pady 6 -padx 10
  incr i
}
update
foreach w [winfo children .] {
  puts "[winfo rootx $w] [winfo rooty $w] [winfo width $w] [winfo height $w] [$w cget -text]"
}
puts ready
flush stdout
