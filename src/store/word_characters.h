#pragma once

#include <QChar>

#include <array>

// What a character is to words: wiki words and the word at the caret are
// both made of word characters, which are the ASCII letters, digits and
// underscore ("\w" of the ECMAScript dialect), and nothing else: no other
// letter, and no half of a surrogate pair.
enum class CharacterClass : unsigned char { Other, Capital, Small, OtherWord };

namespace WordCharacters {

constexpr std::array<CharacterClass, 128> MakeClasses()
{
    std::array<CharacterClass, 128> classes {};
    for (int c = 'A'; c <= 'Z'; ++c)
        classes[c] = CharacterClass::Capital;
    for (int c = 'a'; c <= 'z'; ++c)
        classes[c] = CharacterClass::Small;
    for (int c = '0'; c <= '9'; ++c)
        classes[c] = CharacterClass::OtherWord;
    classes['_'] = CharacterClass::OtherWord;
    return classes;
}

inline constexpr std::array<CharacterClass, 128> Classes = MakeClasses();

} // namespace WordCharacters

// The class of the UTF-16 code unit C. Never throws.
constexpr CharacterClass ClassOf(char16_t C)
{
    return C < 128 ? WordCharacters::Classes[C] : CharacterClass::Other;
}

// Whether C is a word character. Never throws.
constexpr bool IsWordCharacter(char16_t C)
{
    return ClassOf(C) != CharacterClass::Other;
}

// Whether C is a word character. Never throws.
constexpr bool IsWordCharacter(QChar C)
{
    return IsWordCharacter(C.unicode());
}
