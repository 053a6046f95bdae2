/* The system translation service, behind a C calling interface.
 *
 * Texts in are NUL-terminated UTF-8; texts out are fresh copies made with
 * the C allocator, never null, released with varnel_translate_free. Every
 * call but the free blocks its thread until the platform answers;
 * varnel_translation_prepare waits for a window on the main thread and must
 * never be called there. Where the system has no translation service
 * (every Linux system) the calls answer at once: status and prepare -1,
 * the language list "[]", a translation "!unavailable". */
#ifndef VARNEL_TRANSLATE_H
#define VARNEL_TRANSLATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 2 installed, 1 languages to download first, 0 unsupported, -1 no service. */
int32_t varnel_translation_status(const char* source, const char* target);
/* A JSON array of {"id": minimal identifier, "status": 2 or 1}. */
char* varnel_translation_languages(const char* source);
/* texts: a JSON array of strings. Returns an array of the same length and
 * order, or a text starting with "!": "!unavailable", "!bad input",
 * "!notInstalled" or "!" and the platform's error. */
char* varnel_translate(const char* source, const char* target, const char* texts);
void varnel_translate_free(char* text);
/* Shows the language download window (or brings the open one forward) and
 * returns the pair's status once it has closed. */
int32_t varnel_translation_prepare(const char* source, const char* target);

#ifdef __cplusplus
}
#endif

#endif
