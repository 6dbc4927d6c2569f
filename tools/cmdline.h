// cmdline.h - the tools' command line: card number arguments and N options.
#ifndef QEL_TOOLS_CMDLINE_H
#define QEL_TOOLS_CMDLINE_H

namespace qeltools {

// Applies one option (the text after its leading '-' or '/'): "N:<decimal>" or "n:<decimal>"
// sets the card number, empty text does nothing, anything else is reported as illegal.
void optionAnalize(const char* option, int& cardNo);

// Applies the arguments after the program name in order: options, or decimal card numbers
// above 0; others are reported as illegal.  The last card number given counts.
void readCommandLine(int argc, char** argv, int& cardNo);

}  // namespace qeltools

#endif
