// Checks that tie a C++ view of a heap record to its public C definition in vorlax/heap.h: the
// runtime types records that hold value words with Value, and each such view must keep the size
// and the field offsets of the one definition.
#pragma once

#include <cstddef>

#include "vorlax/heap.h"

// The view has the record's size.
#define VORLAX_SAME_SIZE(View, Record) static_assert(sizeof(View) == sizeof(Record), #View " is " #Record)

// The view's field sits at the record's field's offset and has its size.
#define VORLAX_SAME_FIELD(View, Record, view_field, record_field)                                  \
    static_assert(offsetof(View, view_field) == offsetof(Record, record_field) &&                    \
                      sizeof(View::view_field) == sizeof(Record::record_field),                      \
                  #View "." #view_field " is laid out as " #Record "." #record_field)
