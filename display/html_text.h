// The two conversions between the comment's texts and what can show them:
// plain text made into HTML for a browser, and HTML made into plain text for
// a text control or a terminal.
#pragma once

// True when `text` holds a closing tag ("</" and a ">" within the next 18
// characters). An opening tag alone does not make a text HTML: plain texts
// may well use "<" and ">".
bool IsHtml(const char* text);

// A new block (FreeBlock) with the plain `text` as HTML: a style line first,
// each blank line of a run of line ends as "<br>", runs of spaces kept with
// "&nbsp;". "<" and "&" are not escaped, so a text may carry markup.
char* TextToHtml(const char* text);

// A new block (FreeBlock) with `text` as plain text: tags and entities of an
// HTML text dropped, "<br>" as one line end and "</p>" as two (CR LF), the
// contents of a style element left out, runs of spaces as one.
char* HtmlToPlain(const char* text);

// What a text control shows for a comment text, HTML or not.
char* TextForDisplay(const char* text);
