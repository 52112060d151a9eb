#include "mail/request_records.hpp"

namespace qs {

using json::RecordReader;
using json::Value;

namespace {

const RecordReader<View>& view_reader() {
  static const RecordReader<View> r =
      RecordReader<View>("View")
          .optional("account_id", &View::account_id)
          .required("kind", &View::kind)
          .optional("role", &View::role)
          .optional("folder_id", &View::folder_id)
          .optional("sort", &View::sort)
          .optional("desc", [](View& view, const Value& v) { view.desc = json::read_bool(v); });
  return r;
}

const RecordReader<AttachIn>& attach_in_reader() {
  static const RecordReader<AttachIn> r = RecordReader<AttachIn>("AttachIn")
                                              .required("path", &AttachIn::path)
                                              .required("name", &AttachIn::name)
                                              .defaulted("size", &AttachIn::size);
  return r;
}

const RecordReader<DraftInput>& draft_input_reader() {
  static const RecordReader<DraftInput> r =
      RecordReader<DraftInput>("DraftInput")
          .required("account_id", &DraftInput::account_id)
          .required("to", &DraftInput::to)
          .required("cc", &DraftInput::cc)
          .required("bcc", &DraftInput::bcc)
          .required("subject", &DraftInput::subject)
          .required("html", &DraftInput::html)
          .required("attachments",
                    [](DraftInput& d, const Value& v) { d.attachments = json::read_list(v, read_attach_in); })
          .optional("in_reply_to", &DraftInput::in_reply_to)
          .optional("references", &DraftInput::references)
          .optional("reply_to_id", &DraftInput::reply_to_id)
          .optional("draft_id", &DraftInput::draft_id);
  return r;
}

const RecordReader<AccountInput>& account_input_reader() {
  static const RecordReader<AccountInput> r = RecordReader<AccountInput>("AccountInput")
                                                  .optional("id", &AccountInput::id)
                                                  .required("name", &AccountInput::name)
                                                  .required("email", &AccountInput::email)
                                                  .required("display_name", &AccountInput::display_name)
                                                  .required("color", &AccountInput::color)
                                                  .required("username", &AccountInput::username)
                                                  .required("imap_host", &AccountInput::imap_host)
                                                  .required("imap_port", &AccountInput::imap_port)
                                                  .required("imap_security", &AccountInput::imap_security)
                                                  .required("smtp_host", &AccountInput::smtp_host)
                                                  .required("smtp_port", &AccountInput::smtp_port)
                                                  .required("smtp_security", &AccountInput::smtp_security)
                                                  .required("accept_invalid_certs", &AccountInput::accept_invalid_certs)
                                                  .required("password", &AccountInput::password);
  return r;
}

// A field holding a nested View.
template <class T>
auto view_field(View T::*member) {
  return [member](T& t, const Value& v) { t.*member = read_view(v); };
}

}  // namespace

View read_view(const Value& v) { return view_reader().read(v); }
AccountInput read_account_input(const Value& v) { return account_input_reader().read(v); }
AttachIn read_attach_in(const Value& v) { return attach_in_reader().read(v); }
DraftInput read_draft_input(const Value& v) { return draft_input_reader().read(v); }

CreateFolderArgs read_create_folder_args(const Value& v) {
  static const RecordReader<CreateFolderArgs> r = RecordReader<CreateFolderArgs>("CreateFolder")
                                                      .required("accountId", &CreateFolderArgs::account_id)
                                                      .required("name", &CreateFolderArgs::name)
                                                      .optional("parentId", &CreateFolderArgs::parent_id)
                                                      .defaulted("local", &CreateFolderArgs::local);
  return r.read(v);
}

FolderIdArgs read_folder_id_args(const Value& v) {
  static const RecordReader<FolderIdArgs> r =
      RecordReader<FolderIdArgs>("FolderId").required("folderId", &FolderIdArgs::folder_id);
  return r.read(v);
}

ListMessagesArgs read_list_messages_args(const Value& v) {
  static const RecordReader<ListMessagesArgs> r = RecordReader<ListMessagesArgs>("ListMessages")
                                                      .required("view", view_field(&ListMessagesArgs::view))
                                                      .required("offset", &ListMessagesArgs::offset)
                                                      .required("limit", &ListMessagesArgs::limit);
  return r.read(v);
}

ViewPositionArgs read_view_position_args(const Value& v) {
  static const RecordReader<ViewPositionArgs> r = RecordReader<ViewPositionArgs>("ViewPosition")
                                                      .required("view", view_field(&ViewPositionArgs::view))
                                                      .optional("id", &ViewPositionArgs::id)
                                                      .optional("field", &ViewPositionArgs::field)
                                                      .optional("prefix", &ViewPositionArgs::prefix);
  return r.read(v);
}

SearchArgs read_search_args(const Value& v) {
  static const RecordReader<SearchArgs> r =
      RecordReader<SearchArgs>("Search").required("query", &SearchArgs::query).required("limit", &SearchArgs::limit);
  return r.read(v);
}

IdArgs read_id_args(const Value& v) {
  static const RecordReader<IdArgs> r = RecordReader<IdArgs>("Id").required("id", &IdArgs::id);
  return r.read(v);
}

SetFlagArgs read_set_flag_args(const Value& v) {
  static const RecordReader<SetFlagArgs> r = RecordReader<SetFlagArgs>("SetFlag")
                                                 .required("ids", &SetFlagArgs::ids)
                                                 .required("flag", &SetFlagArgs::flag)
                                                 .required("value", &SetFlagArgs::value);
  return r.read(v);
}

MoveMessagesArgs read_move_messages_args(const Value& v) {
  static const RecordReader<MoveMessagesArgs> r = RecordReader<MoveMessagesArgs>("MoveMessages")
                                                      .required("ids", &MoveMessagesArgs::ids)
                                                      .required("folderId", &MoveMessagesArgs::folder_id);
  return r.read(v);
}

MoveToRoleArgs read_move_to_role_args(const Value& v) {
  static const RecordReader<MoveToRoleArgs> r = RecordReader<MoveToRoleArgs>("MoveToRole")
                                                    .required("ids", &MoveToRoleArgs::ids)
                                                    .required("role", &MoveToRoleArgs::role);
  return r.read(v);
}

ComposePrepareArgs read_compose_prepare_args(const Value& v) {
  static const RecordReader<ComposePrepareArgs> r = RecordReader<ComposePrepareArgs>("ComposePrepare")
                                                        .required("mode", &ComposePrepareArgs::mode)
                                                        .optional("id", &ComposePrepareArgs::id)
                                                        .optional("accountId", &ComposePrepareArgs::account_id)
                                                        .optional("to", &ComposePrepareArgs::to);
  return r.read(v);
}

DraftArgs read_draft_args(const Value& v) {
  static const RecordReader<DraftArgs> r = RecordReader<DraftArgs>("Draft").required(
      "draft", [](DraftArgs& a, const Value& d) { a.draft = read_draft_input(d); });
  return r.read(v);
}

RenameFolderArgs read_rename_folder_args(const Value& v) {
  static const RecordReader<RenameFolderArgs> r = RecordReader<RenameFolderArgs>("RenameFolder")
                                                      .required("folderId", &RenameFolderArgs::folder_id)
                                                      .required("name", &RenameFolderArgs::name);
  return r.read(v);
}

QueryArgs read_query_args(const Value& v) {
  static const RecordReader<QueryArgs> r = RecordReader<QueryArgs>("Query").required("q", &QueryArgs::q);
  return r.read(v);
}

}  // namespace qs
