/* Loads the greet module through the host library (vorlax/host.h, -lvorlax_host) and prints what a
 * few calls answer: a function with a keyword argument, the module attribute, a counter handle's
 * method and attribute, and a binding error. Its one argument is the module's path. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vorlax/host.h"

/* Prints a result as the language's repr shows it, or its error text, and gives the value up. */
static void show(const char* what, VxHostResult result) {
    if (result.status != VORLAX_HOST_OK) {
        printf("%s -> error: %s\n", what, result.message);
        return;
    }
    size_t length = 0;
    const char* text = vorlax_host_to_repr(result.value, &length);
    printf("%s -> %.*s\n", what, (int)length, text);
    vorlax_host_release(result.value);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: greet_host MODULE\n");
        return 2;
    }
    const char* error = NULL;
    VxHostPlugin* greet = vorlax_host_load(argv[1], &error);
    if (greet == NULL) {
        fprintf(stderr, "%s\n", error);
        return 2;
    }

    ValueWord name = vorlax_host_make_str("Ada", 3);
    ValueWord greeting = vorlax_host_make_str("good day", 8);
    const char* keyword = "greeting";
    show("greet('Ada')", vorlax_host_call(greet, "greet", &name, 1, NULL, NULL, 0));
    show("greet('Ada', greeting='good day')", vorlax_host_call(greet, "greet", &name, 1, &keyword, &greeting, 1));
    show("greet(greeting='good day')", vorlax_host_call(greet, "greet", NULL, 0, &keyword, &greeting, 1));

    ValueWord attribute = VORLAX_NIL;
    if (vorlax_host_attribute(greet, "GREETING", &attribute) == 1) {
        size_t length = 0;
        const char* text = vorlax_host_to_repr(attribute, &length);
        printf("GREETING -> %.*s\n", (int)length, text);
    }

    ValueWord start = vorlax_make_int(40);
    VxHostResult made = vorlax_host_call(greet, "counter", &start, 1, NULL, NULL, 0);
    if (made.status != VORLAX_HOST_OK || !vorlax_host_is_plugin_object(made.value)) {
        fprintf(stderr, "counter(40) did not answer a plug-in object\n");
        return 1;
    }
    ValueWord two = vorlax_make_int(2);
    show("c.add(2)", vorlax_host_call_method(made.value, "add", &two, 1, NULL, NULL, 0));
    show("c.add()", vorlax_host_call_method(made.value, "add", NULL, 0, NULL, NULL, 0));
    show("c.value", vorlax_host_get_attr(made.value, "value"));
    printf("has_attr(c, 'reset') -> %d\n", vorlax_host_has_attr(made.value, "reset"));
    show("c.reset()", vorlax_host_call_method(made.value, "reset", NULL, 0, NULL, NULL, 0));
    show("c.value", vorlax_host_get_attr(made.value, "value"));
    vorlax_host_release(made.value); /* the host gives the handle back through the module's release */

    vorlax_host_release(name);
    vorlax_host_release(greeting);
    vorlax_host_unload(greet);
    printf("live blocks: %lld\n", (long long)vorlax_host_live_blocks()); /* 0: nothing leaked */
    return 0;
}
