// cmdline.h - the tools' command line: card number arguments and N options.
#ifndef QEL_TOOLS_CMDLINE_H
#define QEL_TOOLS_CMDLINE_H

namespace qeltools {

// A card number: decimal digits only (no sign, blank or trailing text) that fit an int.
// False, with `value` left alone, for anything else.
bool cardNumberInto(const char* text, int& value);

// Applies one option (the text after its leading '-' or '/'): "N:<decimal>" or "n:<decimal>"
// sets the card number, empty text does nothing, anything else is reported as illegal.
void optionAnalize(const char* option, int& cardNo);

// True when "--help" is among the arguments.
bool wantsHelp(int argc, char** argv);

// Applies the arguments after the program name in order: options, or decimal card numbers
// above 0; others are reported as illegal.  The last card number given counts.
void readCommandLine(int argc, char** argv, int& cardNo);

}  // namespace qeltools

#endif
