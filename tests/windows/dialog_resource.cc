/*
 * Decodes a dialog resource in one forward pass: the header, a font block if the style has one,
 * then one record per control. A cursor carries the position and a failure flag that stays set, so
 * single fields are read without checks and the flag is tested in the control loop and after it.
 * Each read moves the cursor by the size of its type, so the order of the calls is the layout of
 * the format.
 */
#include "tests/windows/dialog_resource.h"

#include <cstring>

#include "platform/codepage.h"

namespace vorlyn::testing {
namespace {

// A cursor over the resource's bytes that refuses to read past the end.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool ok() const { return ok_; }

  template <class T>
  T Get() {
    T value{};
    // A read that does not fit yields zero and leaves the position alone; a later, shorter read
    // may still fit, but ok_ stays false.
    if (pos_ + sizeof value > size_) {
      ok_ = false;
      return value;
    }
    // Copied bytewise because the position need not be aligned for T.
    std::memcpy(&value, data_ + pos_, sizeof value);
    pos_ += sizeof value;
    return value;
  }

  // A NUL-terminated UTF-16 string, in the ANSI code page.
  std::string String() {
    std::u16string text;
    for (char16_t c = Get<char16_t>(); ok_ && c != 0; c = Get<char16_t>()) text.push_back(c);
    return platform::WideToAnsi(text);
  }

  // The "string or ordinal" field: 0 (none), 0xFFFF and an ordinal, or a string.
  void NameOrOrdinal(uint16_t* ordinal, std::string* name) {
    *ordinal = 0;
    name->clear();
    const uint16_t first = Get<uint16_t>();
    // A failed read also gives 0 and leaves here, so the rewind below only undoes a read that
    // moved the cursor.
    if (first == 0) return;
    if (first == 0xFFFF) {
      *ordinal = Get<uint16_t>();
      return;
    }
    pos_ -= sizeof first;
    *name = String();
  }

  // Rounds up to a multiple of 4 counted from the start of the resource: 30 becomes 32, 32 stays.
  void AlignToDword() { pos_ = (pos_ + 3) & ~size_t{3}; }
  void Skip(size_t n) {
    if (pos_ + n > size_) ok_ = false;
    pos_ += n;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace

bool ReadDialogResource(HMODULE module, int id, ResourceDialog* dialog, std::string* error) {
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_DIALOG));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) {
    *error = "no dialog resource " + std::to_string(id);
    return false;
  }
  // Strings and numbers are copied out of the module's memory, so the result outlives the module.
  Reader in(static_cast<const uint8_t*>(bytes), SizeofResource(module, found));
  const uint16_t version = in.Get<uint16_t>();
  const uint16_t signature = in.Get<uint16_t>();
  if (version != 1 || signature != 0xFFFF) {
    *error = "not a DIALOGEX resource";
    return false;
  }
  in.Get<uint32_t>();  // help id
  dialog->ex_style = in.Get<uint32_t>();
  dialog->style = in.Get<uint32_t>();
  const uint16_t count = in.Get<uint16_t>();
  dialog->x = in.Get<int16_t>();
  dialog->y = in.Get<int16_t>();
  dialog->cx = in.Get<int16_t>();
  dialog->cy = in.Get<int16_t>();
  uint16_t ordinal = 0;
  std::string name;
  in.NameOrOrdinal(&ordinal, &name);  // menu
  in.NameOrOrdinal(&ordinal, &name);  // window class
  dialog->caption = in.String();
  // Size 0 and an empty name stand for a template without a font block.
  dialog->point_size = 0;
  dialog->font.clear();
  if (dialog->style & (DS_SETFONT | DS_SHELLFONT)) {
    dialog->point_size = in.Get<uint16_t>();
    in.Get<uint16_t>();  // weight
    in.Get<uint8_t>();   // italic
    in.Get<uint8_t>();   // character set
    dialog->font = in.String();
  }
  dialog->controls.clear();
  // Testing ok() stops a cut-off resource from adding up to 65,535 zeroed controls.
  for (uint16_t i = 0; i < count && in.ok(); ++i) {
    // The strings and creation data before a record can end off a 4-byte boundary, where no record
    // starts.
    in.AlignToDword();
    ResourceControl c{};
    in.Get<uint32_t>();  // help id
    c.ex_style = in.Get<uint32_t>();
    c.style = in.Get<uint32_t>();
    c.x = in.Get<int16_t>();
    c.y = in.Get<int16_t>();
    c.cx = in.Get<int16_t>();
    c.cy = in.Get<int16_t>();
    c.id = in.Get<int32_t>();
    in.NameOrOrdinal(&c.class_atom, &c.class_name);
    uint16_t text_ordinal = 0;
    in.NameOrOrdinal(&text_ordinal, &c.text);
    in.Skip(in.Get<uint16_t>());  // creation data
    dialog->controls.push_back(c);
  }
  if (!in.ok()) {
    *error = "the dialog resource ends early";
    return false;
  }
  return true;
}

}  // namespace vorlyn::testing
