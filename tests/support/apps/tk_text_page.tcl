# A tall page in a Tk text widget: lines of text on a plain white background, scrolled by Tk's own wheel
# bindings (50 pixels a notch on X11). The view is 400x300 at (0, 0); the same page unscrolled, as the
# reference, is at (500, 0). Prints "ready <page height>" once both are drawn.
# "lines=N" gives the page N lines of text (70 by default, the last notch scrolling part of its 50
# pixels); "gaps" follows every tenth line with 12 empty ones, a blank band taller than a step.
wm geometry . 400x300+0+0
font create pagefont -family {DejaVu Sans Mono} -size 11
set count 70
foreach arg $argv {regexp {^lines=(\d+)$} $arg -> count}
set gaps [expr {"gaps" in $argv}]
set total [expr {$count + ($gaps ? ($count - 1) / 10 * 12 : 0)}]
proc page {w lines} {
  text $w -borderwidth 0 -highlightthickness 0 -padx 0 -pady 0 -font pagefont -wrap none \
      -background white -foreground black -insertwidth 0 -height $lines -cursor {}
  for {set i 1} {$i <= $::count} {incr i} {
    $w insert end "Line $i of the page: [string repeat "word$i " [expr {$i % 5 + 1}]]"
    if {$i < $::count} {$w insert end "\n"}
    if {$::gaps && $i % 10 == 0 && $i < $::count} {$w insert end [string repeat "\n" 12]}
  }
  $w configure -state disabled
}
page .t 10
pack .t -fill both -expand 1
toplevel .ref
page .ref.t $total
pack .ref.t
wm geometry .ref +500+0
update
puts "ready [winfo height .ref.t]"
flush stdout
