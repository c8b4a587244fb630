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

// A new block (FreeBlock) with `text` as plain text, lines ended by CR LF:
// what a text control or a terminal shows where no browser does.
//  - Tags are left out, with the contents of style and script elements and
//    comments; a "<" that starts no tag (no letter, "/", "!" or "?" after
//    it) is text.
//  - "<br>" ends a line; p, h1-h6, hr, pre, blockquote, table and dl are set
//    apart by a blank line, div, tr, dt and dd start a line of their own, a
//    table cell is a space apart from the one before.
//  - A list item starts a line with "1. ", "2. " ... in an ordered list and
//    "- " otherwise; a nested list is indented under the item's text, and so
//    is an item's second line.
//  - Character references become their character in the code page ("?"
//    where it has none): numbers (&#8364; &#x20AC;) and the names amp, lt,
//    gt, quot, apos, nbsp (a space that stays), copy and reg; another name is
//    left out.
//  - In HTML (IsHtml) spaces and line ends between words are one space, and
//    a line neither starts nor ends with one. A plain text keeps its line
//    ends and its spaces, except at the end of a line.
//  - Never more than one blank line in a row, none at the start or the end.
char* HtmlToPlain(const char* text);

// What a text control shows for a comment text, HTML or not: HtmlToPlain.
char* TextForDisplay(const char* text);
