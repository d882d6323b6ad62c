#pragma once
// The system's reason for a failed file operation, as a message puts it behind the file name.

#include <string>

// ": " and the text of the error number in the C locale (": No such file or directory");
// empty for 0, so that a message without a known reason stays as it was.
std::string SystemReason(int error);
