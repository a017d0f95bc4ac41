/*
 * Turns error numbers into words and manages the heap records behind composed failures. Each
 * factory allocates a Record whose count starts at 1 and hands that reference to the Failure it
 * returns. Copying a Failure then adds a reference through retain, and destroying or overwriting
 * one drops it through release.
 */
#include "runtime/support/result.h"

#include <atomic>
#include <cstring>

namespace vorlax {

std::string os_error_description(int error) {
    char scratch[256];
    return strerror_r(error, scratch, sizeof scratch);  // GNU form: returns the text
}

std::string os_error_text(int error) {
    std::string text = os_error_description(error);
    text += " (os error ";
    text += std::to_string(error);
    text += ')';
    return text;
}

// ---- composed failures --------------------------------------------------------------------------

// What the copies of a composed failure share; never changed once made.
struct Failure::Record {
    std::atomic<int32_t> count{1};
    bool exit = false;
    int64_t exit_code = 0;
    uint32_t line = 0;
    uint32_t column = 0;
    std::string text;
};

Failure Failure::from_record(Record* record) { return Failure(Form::Composed, record, 0); }

void Failure::retain(const void* record) noexcept {
    // Relaxed is enough: the caller already holds a reference, so the record cannot be freed
    // meanwhile.
    static_cast<Record*>(const_cast<void*>(record))->count.fetch_add(1, std::memory_order_relaxed);
}

void Failure::release(const void* record) noexcept {
    auto* shared = static_cast<Record*>(const_cast<void*>(record));
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference;
    // acq_rel orders the other holders' earlier accesses before the delete.
    if (shared->count.fetch_sub(1, std::memory_order_acq_rel) == 1) delete shared;
}

const char* Failure::record_text(const void* record) noexcept { return static_cast<const Record*>(record)->text.c_str(); }

std::string_view Failure::record_view(const void* record) noexcept { return static_cast<const Record*>(record)->text; }

Failure Failure::composed(std::string_view text) {
    auto* record = new Record;
    record->text = text;
    return from_record(record);
}

Failure Failure::exit(int64_t code, std::string_view text) {
    auto* record = new Record;
    record->exit = true;
    record->exit_code = code;
    record->text = text;
    return from_record(record);
}

Failure Failure::placed(uint32_t line, uint32_t column) const {
    // A fresh record, because copies may share the old one and must keep their own line and
    // column.
    auto* record = new Record;
    if (m_form == Form::Composed) {
        const auto& shared = *static_cast<const Record*>(m_data);
        record->exit = shared.exit;
        record->exit_code = shared.exit_code;
        record->text = shared.text;
    } else {  // the text in words, so the record says all
        // A system failure with error 2 becomes text ending in "(os error 2)", and os_error() of
        // the placed failure is 0.
        record->text = failure_text(*this);
    }
    record->line = line;
    record->column = column;
    return from_record(record);
}

bool Failure::is_exit() const { return m_form == Form::Composed && static_cast<const Record*>(m_data)->exit; }

int64_t Failure::exit_code() const { return is_exit() ? static_cast<const Record*>(m_data)->exit_code : 0; }

uint32_t Failure::line() const { return m_form == Form::Composed ? static_cast<const Record*>(m_data)->line : 0; }

uint32_t Failure::column() const { return m_form == Form::Composed ? static_cast<const Record*>(m_data)->column : 0; }

std::string failure_text(const Failure& failure) {
    // The null test picks the form; text() then keeps a composed text whole even past a zero byte.
    if (failure.description() != nullptr) return std::string(failure.text());
    return os_error_text(failure.os_error());
}

}  // namespace vorlax
