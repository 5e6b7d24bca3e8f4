#ifndef INC_macExpand_H
#define INC_macExpand_H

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

    const bool quotesShield;
};

/* Appends text to out with $(NAME) and ${NAME} replaced by the value of NAME and $(NAME=default)
   by the default when NAME has none; names, defaults and values are expanded in turn. */
bool expand(const std::string& text, Rules& rules, std::string* out);

}  // namespace macExpand

#endif
