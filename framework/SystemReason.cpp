#include "framework/SystemReason.h"

#include <locale.h>
#include <string.h>

std::string SystemReason(int error) {
    if (error == 0) return std::string();
    // One C locale for the whole run; the texts do not depend on the user's language.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const char* text = c != static_cast<locale_t>(nullptr) ? strerror_l(error, c) : nullptr;
    if (text == nullptr) return ": error " + std::to_string(error);
    return std::string(": ") + text;
}
