#pragma once
// The reading rules on the fifth page of the reader window: a voice for each
// script (on or off), the English voice for Latin words in Japanese text,
// emoji read by name (or skipped), and the editor of the user's word list.

class TForm1;
class TTabSheet;

// Makes the page's controls in their band (y 28-118) of `page`.
void MakeReadingOptions(TForm1* form, TTabSheet* page);

// Shows the reading settings of ReaderSettings in the controls (after the
// settings were loaded).
void ShowReadingOptions();
