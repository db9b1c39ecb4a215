/*
 * Packs a connection and its received request into a ReadyConnection, reading the text's state,
 * size, end and rest before taking the text.
 */
#include "http/connection.h"

ReadyConnection ReadyFrom(Connection connection, RequestText& text) {
  ReadyConnection ready;
  ready.connection = std::move(connection);
  ready.too_long = text.state() == RequestText::State::TooLong;
  ready.received = text.received();
  ready.whole = text.EndsWhereItSays();
  ready.rest = text.Rest();
  ready.text = text.Take();
  return ready;
}
