# The page's sources. cmake/embed.cmake inlines the style and the scripts into
# the template, in the order listed here, so that the program serves one
# document that loads nothing but its two images. A new script goes into
# WEB_SCRIPTS at the place where its top-level statements may run.
set(WEB_TEMPLATE index.html)
set(WEB_STYLE style.css)
set(WEB_SCRIPTS
  js/util.js
  js/ranges.js
  js/state.js
  js/table.js
  js/watch.js
  js/grid.js
  js/library.js
  js/troubleshoot.js
  js/dialog.js
  js/shell.js)
