#ifndef INC_macExpand_H
#define INC_macExpand_H

#include <stddef.h>

#include <string>

namespace macExpand {

/* Where a caller's macro values come from and how it meets a fault. Each fault handler may
   append to out and returns whether the expansion goes on. */
class Rules {
  public:
    /* With quotesShield nothing expands inside '...' and a backslash inside "..." keeps the
       character after it. */
    explicit Rules(bool quotesShield) : quotesShield(quotesShield) {}
    virtual ~Rules() = default;

    virtual bool lookup(const std::string& name, std::string* value) const = 0;
    virtual bool undefined(const std::string& name, const std::string& reference,
                           std::string* out) = 0;
    virtual bool unterminated(const std::string& text, const std::string& rest,
                              std::string* out) = 0;
    virtual bool tooDeep(const std::string& text, std::string* out) = 0;
    /* The expansion would resolve more than maxReferences references or make more than
       maxLength characters; it ends there. */
    virtual void tooLarge(const std::string& text) = 0;

    const bool quotesShield;
};

/* Bounds of one expansion. Values that refer to other macros several times multiply the work at
   every level, so that a few lines of definitions could ask for billions of characters. */
const size_t maxReferences = 1000000;
const size_t maxLength = 16 * 1024 * 1024;

/* Appends text to out with $(NAME) and ${NAME} replaced by the value of NAME and $(NAME=default)
   by the default when NAME has none; names, defaults and values are expanded in turn. False when
   a fault handler ended the expansion or it went beyond its bounds. */
bool expand(const std::string& text, Rules& rules, std::string* out);

}  // namespace macExpand

#endif
